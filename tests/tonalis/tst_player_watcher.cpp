/*
 * Drives TnTitleEnum against a simulated desktop and checks what each refresh cycle publishes.
 * cycle() runs one refresh_windows_window on the test's thread and collects the records sent
 * through KoDataBus::app_change_signal. QSignalSpy or lambdas on app_status_change_signal record
 * starts and stops. A player's raw text reaches its TnAppInfo record from one of three sources:
 * windows of its process, lines of the accompaniment tool's log under APPDATA, or a tray button's
 * tool tip. init points APPDATA at a temporary directory and then builds a fresh desktop and
 * watcher for each test; cleanup tears them down in reverse.
 */
#include "KoDataBus.h"
#include "QKugouBanzou.h"
#include "TnAppInfo.h"
#include "TnPlayerNames.h"
#include "TnTitleEnum.h"
#include "TonalisTestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using ko::platform::SimulatedDesktop;
using ko::platform::TrayButton;
using ko::platform::WindowEntry;

// The watcher's cycles run on the test's thread, one at a time, against a simulated desktop.
class TestPlayerWatcher : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void publishes_from_every_source_data();
    void publishes_from_every_source();
    void process_lifecycle();
    void failed_snapshot_keeps_state();
    void name_in_other_case_is_not_the_player();
    void title_window_of_a_second_process();
    void window_filters_data();
    void window_filters();
    void last_qualifying_window_wins();
    void long_title_cut_between_characters();
    void publishes_a_title_once_and_again_after_a_gap();
    void published_pair_outlives_the_title();
    void tray_buttons();
    void tray_missing_at_start();
    void old_log_song_not_published_when_tool_starts();
    void icon_path_of_names();

private:
    // Runs one cycle and returns the records it published, in order.
    QVector<TnAppInfo *> cycle();
    // The accompaniment tool's log under the temporary APPDATA; tests append lines to it and then
    // call tick_log.
    QString log_path() const { return m_appdata.path() + QStringLiteral("/FXbanzou/log.txt"); }
    void tick_log();

    // Made once for the test object, so every test shares this directory, and init deletes the log
    // left by the previous test.
    QTemporaryDir m_appdata;
    std::unique_ptr<ScopedDesktop> m_desktop;
    std::unique_ptr<TnTitleEnum> m_watcher;
    // Only valid between init and cleanup, while m_desktop holds a ScopedDesktop.
    SimulatedDesktop &desktop() { return m_desktop->desktop; }
};

void TestPlayerWatcher::init()
{
    QVERIFY(m_appdata.isValid());
    QFile::remove(log_path());
    // Set before the watcher is built, so any path the watcher derives from APPDATA lands in the
    // temporary directory.
    qputenv("APPDATA", m_appdata.path().toUtf8());
    m_desktop = std::make_unique<ScopedDesktop>();
    // A tray that exists but has no buttons. A later test rebuilds the watcher with no tray at
    // all, since the tray is looked up only when the watcher is made.
    desktop().setTray(QVector<TrayButton>());
    m_watcher = std::make_unique<TnTitleEnum>();
    hold_timers(*m_watcher);
}

void TestPlayerWatcher::cleanup()
{
    // The watcher goes first, the reverse of the order in which init created the two.
    m_watcher.reset();
    m_desktop.reset();
}

QVector<TnAppInfo *> TestPlayerWatcher::cycle()
{
    QVector<TnAppInfo *> published;
    // The lambda captures the local vector by reference, so the connection must be dropped before
    // returning. Records emitted outside this call are never collected.
    const QMetaObject::Connection connection = connect(KoDataBus::instance(),
        &KoDataBus::app_change_signal, this, [&](TnAppInfo *record) { published.append(record); });
    // The refresh runs here on the test's thread, so everything it publishes arrives through the
    // connection before the connection is removed.
    m_watcher->refresh_windows_window();
    disconnect(connection);
    return published;
}

void TestPlayerWatcher::tick_log()
{
    // The log reader is found as a child of the watcher.
    auto *reader = m_watcher->findChild<QKugouBanzou *>();
    // The slot is named as a string and resolved at run time, so the test fails here if the reader
    // or a slot of that name cannot be found.
    QVERIFY(QMetaObject::invokeMethod(reader, "refresh_log"));
}

// Each source hands its raw text to the player's normaliser; the published pair is what the
// main window asks the server about.
void TestPlayerWatcher::publishes_from_every_source_data()
{
    QTest::addColumn<QString>("exe");
    QTest::addColumn<QString>("window_class");
    QTest::addColumn<QStringList>("raw"); // window titles topmost first, log lines, or tool tip
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("song");
    QTest::addColumn<QString>("singer");

    using namespace tn_player;
    QTest::newRow("kugou scrolled")
        << kugou << "kugou_ui" << QStringList { "ng - 酷狗音乐 Singer - So" } << "Singer - Song"
        << "Song"
        << "Singer";
    // The titled window may sit below or above a window holding only the marker; both rows expect
    // the same title.
    QTest::newRow("wesing marker in lower window")
        << wesing << "TXGuiFoundation" << QStringList { "全民K歌 - 歌名", "全民K歌" } << "歌名"
        << "歌名"
        << "歌名";
    QTest::newRow("wesing marker in upper window")
        << wesing << "TXGuiFoundation" << QStringList { "全民K歌", "全民K歌 - 歌名" } << "歌名"
        << "歌名"
        << "歌名";
    // The text arrives rotated, as in the record tests, and is derotated before it is split.
    QTest::newRow("kuwo") << kuwo << "kwmusicmaindlg" << QStringList { "乐歌名-歌手-酷我音" }
                          << "歌名-歌手"
                          << "歌名"
                          << "歌手";
    QTest::newRow("baidu") << baidu << "#32770" << QStringList { "歌名 - 歌手 - 千千音乐" }
                           << "歌名 - 歌手"
                           << "歌名"
                           << "歌手";
    QTest::newRow("foobar") << foobar << "{97E27FAA-C0B3-4b8e-A693-ED7881E99FC1}"
                            << QStringList { "Artist - Title [foobar2000]" } << "Title  - Artist"
                            << "Title "
                            << "Artist";
    QTest::newRow("cloudmusic") << cloudmusic << "OrpheusBrowserHost"
                                << QStringList { "Song - Singer" } << "Song - Singer"
                                << "Song"
                                << "Singer";
    QTest::newRow("xiami") << xiami << "XiamiHome" << QStringList { "Song - Singer" }
                           << "Song - Singer"
                           << "Song - Singer"
                           << "Song - Singer";
    // Of the two log lines the later one is published. The part before the separator in its file
    // name becomes the singer, so the title comes out with the parts swapped and the extension
    // dropped.
    QTest::newRow("accompaniment log") << banzou << QString()
                                       << QStringList { "10:01 OnOpened SongName:旧 - 歌.mp3\r\n",
                                              "10:02 [OnOpened] SongName:歌手 - 歌名.mp3\r\n" }
                                       << "歌名 - 歌手"
                                       << "歌名"
                                       << "歌手";
    QTest::newRow("mvbox tool tip")
        << mvbox << QString() << QStringList { "歌名 演唱:歌手" } << "歌名  - 歌手"
        << "歌名 "
        << "歌手";
}

void TestPlayerWatcher::publishes_from_every_source()
{
    QFETCH(QString, exe);
    QFETCH(QString, window_class);
    QFETCH(QStringList, raw);

    // The tray player has no process of its own here; its tool tip is the whole input.
    if (exe == tn_player::mvbox) {
        TrayButton button;
        // Only the file name matters for matching: tray_buttons uses other directories and still
        // finds the player.
        button.exe_path = QStringLiteral("C:\\Program Files\\MvBox\\MvBoxPlayer.exe");
        button.tooltip = raw.first();
        desktop().setTray(QVector<TrayButton> { button });
    } else {
        const quint32 pid = desktop().startProcess(exe);
        if (exe == tn_player::banzou) {
            // Each line carries its own line ending, so the lines are joined with nothing between
            // them.
            append_gbk(log_path(), raw.join(QString()));
            // The reader must take in the new lines before the cycle reads the record.
            tick_log();
        } else {
            for (const QString &title : raw)
                add_window(desktop(), pid, window_class, title);
        }
    }

    // Exactly one record must be published, and it must be running once the cycle is done.
    const QVector<TnAppInfo *> published = cycle();
    QCOMPARE(published.size(), 1);
    TnAppInfo *record = published.first();
    QCOMPARE(record->exe_name(), exe);
    QVERIFY(record->running());
    QTEST(record->title(), "title");
    const TnSongSinger pair = record->published_song();
    QTEST(pair.song, "song");
    QTEST(pair.singer, "singer");
}

void TestPlayerWatcher::process_lifecycle()
{
    // The watcher keeps one record per player, so this pointer stays valid across cycles, starts
    // and stops.
    TnAppInfo *qq = player(*m_watcher, tn_player::qqmusic);
    QStringList events;
    QObject listening; // ends both connections with the test
    connect(m_watcher.get(), &TnTitleEnum::app_status_change_signal, &listening,
        [&](TnAppInfo *record) {
            // The pid is read when the signal fires, which shows whether the record was updated
            // before the announcement.
            events << QStringLiteral("status %1 %2").arg(record->exe_name()).arg(record->pid());
        });
    connect(
        KoDataBus::instance(), &KoDataBus::app_change_signal, &listening, [&](TnAppInfo *record) {
            events << QStringLiteral("song ") + record->published_song().song;
        });

    // With no process running, nothing is published and the record is not running.
    QVERIFY(cycle().isEmpty());
    QVERIFY(!qq->running());

    // Start: status (with the new pid already stored), then the song, in one cycle.
    const quint32 pid = desktop().startProcess(tn_player::qqmusic);
    add_window(desktop(), pid, QStringLiteral("TXGuiFoundation"), QStringLiteral("Song - Singer"));
    events.clear();
    cycle();
    // Within the same cycle, the status comes before the song.
    QCOMPARE(events,
        QStringList(
            { QStringLiteral("status QQMusic.exe %1").arg(pid), QStringLiteral("song Song") }));
    QVERIFY(qq->running());

    // Restart between two cycles: running throughout, but announced again with the new pid.
    const quint32 new_pid = desktop().restartProcess(pid);
    events.clear();
    cycle();
    // A restart gives a status event with the new pid and no song event.
    QCOMPARE(events, QStringList({ QStringLiteral("status QQMusic.exe %1").arg(new_pid) }));
    QVERIFY(qq->running());

    // Stop: announced once, pid cleared.
    desktop().stopProcess(new_pid);
    events.clear();
    cycle();
    // The second cycle checks that the stop is announced only once; the event carries pid 0.
    cycle();
    QCOMPARE(events, QStringList({ QStringLiteral("status QQMusic.exe 0") }));
    QVERIFY(!qq->running());
    QCOMPARE(qq->pid(), 0u);
}

void TestPlayerWatcher::failed_snapshot_keeps_state()
{
    TnAppInfo *qq = player(*m_watcher, tn_player::qqmusic);
    const quint32 pid = desktop().startProcess(tn_player::qqmusic);
    const auto window
        = add_window(desktop(), pid, QStringLiteral("TXGuiFoundation"), QStringLiteral("A - B"));
    QCOMPARE(cycle().size(), 1);
    // The spy starts after the first cycle, so the start announcement is not counted.
    QSignalSpy status(m_watcher.get(), &TnTitleEnum::app_status_change_signal);

    // Without a snapshot the known process's windows are still read.
    desktop().setSnapshotFails(true);
    desktop().setWindowTitle(window, QStringLiteral("C - D"));
    QCOMPARE(cycle().size(), 1);
    QCOMPARE(qq->published_song().song, QStringLiteral("C"));

    desktop().stopProcess(pid);
    // While snapshots fail the stop goes unseen: the record stays running with the old pid, and no
    // status is sent.
    QVERIFY(cycle().isEmpty());
    QVERIFY(qq->running());
    QCOMPARE(qq->pid(), pid);
    QCOMPARE(status.count(), 0);

    desktop().setSnapshotFails(false);
    // Once a snapshot succeeds again, the stop is found in a single cycle and announced once,
    // still with nothing published.
    QVERIFY(cycle().isEmpty());
    QVERIFY(!qq->running());
    QCOMPARE(status.count(), 1);
}

void TestPlayerWatcher::name_in_other_case_is_not_the_player()
{
    // The process name differs from the player's only in letter case, and the match is
    // case-sensitive, so no record starts.
    const quint32 pid = desktop().startProcess(QStringLiteral("kugou.exe"));
    add_window(desktop(), pid, QStringLiteral("kugou_ui"), QStringLiteral("A - B - 酷狗音乐 "));
    QSignalSpy status(m_watcher.get(), &TnTitleEnum::app_status_change_signal);
    QVERIFY(cycle().isEmpty());
    QCOMPARE(status.count(), 0);
    QVERIFY(!player(*m_watcher, tn_player::kugou)->running());
}

// The record keeps the first process's id, but the song window may belong to a later one.
void TestPlayerWatcher::title_window_of_a_second_process()
{
    desktop().addProcess(500, tn_player::cloudmusic);
    desktop().addProcess(501, tn_player::cloudmusic);
    add_window(
        desktop(), 501, QStringLiteral("OrpheusBrowserHost"), QStringLiteral("Song - Singer"));
    const QVector<TnAppInfo *> published = cycle();
    QCOMPARE(published.size(), 1);
    // The pid stays that of the first process, while the singer comes from the window of the
    // second.
    QCOMPARE(published.first()->pid(), 500u);
    QCOMPARE(published.first()->published_song().singer, QStringLiteral("Singer"));
}

void TestPlayerWatcher::window_filters_data()
{
    QTest::addColumn<int>("pid_offset"); // added to the player's pid
    QTest::addColumn<bool>("owned");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QString>("class_name");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("taken");

    const QString cls = QStringLiteral("TXGuiFoundation");
    QTest::newRow("qualifies") << 0 << false << true << cls << "S - A" << true;
    // Visibility does not matter; a hidden window is read like a shown one.
    QTest::newRow("hidden still counts") << 0 << false << false << cls << "S - A" << true;
    QTest::newRow("other process") << 1 << false << true << cls << "S - A" << false;
    // Owned windows are skipped even when they are in the player's process and class.
    QTest::newRow("owned") << 0 << true << true << cls << "S - A" << false;
    QTest::newRow("other class") << 0 << false << true << "TXGuiFoundation2"
                                 << "S - A" << false;
    // The class name must match exactly, letter case included.
    QTest::newRow("class in other case") << 0 << false << true << "txguifoundation"
                                         << "S - A" << false;
    QTest::newRow("empty title") << 0 << false << true << cls << "" << false;
    // Titles on an ignore list are skipped. The next row shows the list is not limited to titles
    // of the player being read.
    QTest::newRow("ignored title") << 0 << false << true << cls << "TXMenuWindow" << false;
    QTest::newRow("ignored title of another player")
        << 0 << false << true << cls << "推荐歌单" << false;
}

void TestPlayerWatcher::window_filters()
{
    QFETCH(int, pid_offset);
    QFETCH(bool, owned);
    QFETCH(bool, visible);
    QFETCH(QString, class_name);
    QFETCH(QString, title);
    QFETCH(bool, taken);

    const quint32 pid = desktop().startProcess(tn_player::qqmusic);
    // The neighbouring pid belongs to a real process, so the other-process row checks a window of
    // another program rather than an unknown pid.
    desktop().addProcess(pid + 1, QStringLiteral("other.exe"));
    WindowEntry window;
    window.pid = pid + static_cast<quint32>(pid_offset);
    window.owned = owned;
    window.visible = visible;
    window.class_name = class_name;
    window.title = title;
    desktop().addWindow(window);

    const QVector<TnAppInfo *> published = cycle();
    TnAppInfo *qq = player(*m_watcher, tn_player::qqmusic);
    // A taken window gives its title unchanged, and exactly one record is published.
    QCOMPARE(qq->title(), taken ? title : QString());
    QCOMPARE(published.size(), taken ? 1 : 0);
}

void TestPlayerWatcher::last_qualifying_window_wins()
{
    const quint32 pid = desktop().startProcess(tn_player::qqmusic);
    const QString cls = QStringLiteral("TXGuiFoundation");
    // add_window puts each new window below the earlier ones, so the cycle meets Top first and
    // Bottom last.
    add_window(desktop(), pid, cls, QStringLiteral("Top - A"));
    add_window(desktop(), pid, cls, QStringLiteral("TXMenuWindow"));
    const auto bottom = add_window(desktop(), pid, cls, QStringLiteral("Bottom - B"));
    add_window(desktop(), pid, QStringLiteral("Other"), QStringLiteral("Other - C"));
    QCOMPARE(cycle().size(), 1);
    // The last qualifying window wins. The window of another class comes after it but is passed
    // over.
    QCOMPARE(
        player(*m_watcher, tn_player::qqmusic)->published_song().song, QStringLiteral("Bottom"));

    // Raising the bottom window changes which one is last.
    desktop().raiseWindow(bottom);
    QCOMPARE(cycle().size(), 1);
    QCOMPARE(player(*m_watcher, tn_player::qqmusic)->published_song().song, QStringLiteral("Top"));
}

// A title is read up to 255 characters; one cut in the middle of a character outside the
// basic plane keeps no half of it.
void TestPlayerWatcher::long_title_cut_between_characters()
{
    const quint32 pid = desktop().startProcess(tn_player::qqmusic);
    // 250 letters plus " - B" is 254 UTF-16 units. The 255-unit limit therefore falls between the
    // two halves of the note's surrogate pair, and both halves are dropped along with the "x"
    // after them.
    const QString kept = QString(250, QLatin1Char('a')) + QStringLiteral(" - B");
    const QString note = QString::fromUcs4(U"\U0001F3B5", 1);
    add_window(
        desktop(), pid, QStringLiteral("TXGuiFoundation"), kept + note + QStringLiteral("x"));
    QCOMPARE(cycle().size(), 1);
    TnAppInfo *qq = player(*m_watcher, tn_player::qqmusic);
    QCOMPARE(qq->title(), kept);
    QCOMPARE(qq->published_song().singer, QStringLiteral("B"));
}

void TestPlayerWatcher::publishes_a_title_once_and_again_after_a_gap()
{
    const quint32 pid = desktop().startProcess(tn_player::qqmusic);
    const QString cls = QStringLiteral("TXGuiFoundation");
    const auto window = add_window(desktop(), pid, cls, QStringLiteral("Song - Singer"));
    // The first cycle publishes; later cycles with the same title publish nothing.
    QCOMPARE(cycle().size(), 1);
    QCOMPARE(cycle().size(), 0);
    QCOMPARE(cycle().size(), 0);

    desktop().removeWindow(window);
    // A cycle without the window clears the title, so the same text counts as new when it returns.
    QCOMPARE(cycle().size(), 0);
    add_window(desktop(), pid, cls, QStringLiteral("Song - Singer"));
    QCOMPARE(cycle().size(), 1);
    QCOMPARE(cycle().size(), 0);
}

// What was published stays readable as one pair while the next cycles clear and replace the
// title: the main window reads it later, on its own thread.
void TestPlayerWatcher::published_pair_outlives_the_title()
{
    const quint32 pid = desktop().startProcess(tn_player::kugou);
    const auto window = add_window(
        desktop(), pid, QStringLiteral("kugou_ui"), QStringLiteral("Singer1 - Song1 - 酷狗音乐 "));
    QCOMPARE(cycle().size(), 1);
    TnAppInfo *kugou = player(*m_watcher, tn_player::kugou);

    desktop().removeWindow(window);
    QVERIFY(cycle().isEmpty());
    // The title is gone after the window closes, yet the pair published from it is still readable.
    QCOMPARE(kugou->song(), QString());
    QCOMPARE(kugou->published_song().song, QStringLiteral("Song1"));
    QCOMPARE(kugou->published_song().singer, QStringLiteral("Singer1"));

    add_window(
        desktop(), pid, QStringLiteral("kugou_ui"), QStringLiteral("Singer2 - Song2 - 酷狗音乐 "));
    QCOMPARE(cycle().size(), 1);
    QCOMPARE(kugou->published_song().song, QStringLiteral("Song2"));
    QCOMPARE(kugou->published_song().singer, QStringLiteral("Singer2"));
}

void TestPlayerWatcher::tray_buttons()
{
    TnAppInfo *mvbox = player(*m_watcher, tn_player::mvbox);
    QSignalSpy status(m_watcher.get(), &TnTitleEnum::app_status_change_signal);
    TrayButton no_data;
    no_data.state = TrayButton::State::NoData;
    TrayButton unreadable;
    unreadable.state = TrayButton::State::Unreadable;
    unreadable.exe_path = QStringLiteral("C:\\MvBoxPlayer.exe");
    unreadable.tooltip = QStringLiteral("Unreadable - X");
    TrayButton other;
    other.exe_path = QStringLiteral("C:\\Windows\\explorer.exe");
    other.tooltip = QStringLiteral("Other - Y");
    TrayButton mv;
    mv.exe_path = QStringLiteral("D:\\MvBox\\MvBoxPlayer.exe");
    mv.tooltip = QStringLiteral("歌名 演唱:歌手");
    TrayButton second = mv;
    second.tooltip = QStringLiteral("Second - Z");
    // In order, the buttons are: one with no data, an unreadable one with the player's path,
    // another program, the player, and a second button of the player.
    desktop().setTray(QVector<TrayButton> { no_data, unreadable, other, mv, second });

    const QVector<TnAppInfo *> published = cycle();
    // Only the player's record is published, once, even though two of its buttons are readable.
    QCOMPARE(published, QVector<TnAppInfo *> { mvbox });
    QVERIFY(mvbox->running());
    QCOMPARE(mvbox->pid(), 1u);
    // The singer comes from the first of the player's buttons, not from the second.
    QCOMPARE(mvbox->published_song().singer, QStringLiteral("歌手"));
    QCOMPARE(status.count(), 1);

    // A second cycle with the same tray publishes nothing and sends no status.
    QVERIFY(cycle().isEmpty());
    QCOMPARE(status.count(), 1);

    // The title "MvBoxPlayer" (the player idle) is ignored but the player still runs.
    mv.tooltip = QStringLiteral("MvBoxPlayer");
    desktop().setTray(QVector<TrayButton> { mv });
    QVERIFY(cycle().isEmpty());
    QVERIFY(mvbox->running());

    // With the player's button gone, the record stops, its pid is cleared and a second status is
    // sent.
    desktop().setTray(QVector<TrayButton> { other });
    QVERIFY(cycle().isEmpty());
    QVERIFY(!mvbox->running());
    QCOMPARE(mvbox->pid(), 0u);
    QCOMPARE(status.count(), 2);
}

// The notification area is looked up once: one that appears later is never read.
void TestPlayerWatcher::tray_missing_at_start()
{
    // The old watcher goes first, so the new one is constructed while the desktop reports no tray.
    m_watcher.reset();
    desktop().setTray(std::nullopt);
    m_watcher = std::make_unique<TnTitleEnum>();
    hold_timers(*m_watcher);
    TrayButton mv;
    mv.exe_path = QStringLiteral("MvBoxPlayer.exe");
    mv.tooltip = QStringLiteral("A - B");
    // The tray appears only after the watcher exists.
    desktop().setTray(QVector<TrayButton> { mv });
    QSignalSpy status(m_watcher.get(), &TnTitleEnum::app_status_change_signal);
    QVERIFY(cycle().isEmpty());
    QVERIFY(!player(*m_watcher, tn_player::mvbox)->running());
    QCOMPARE(status.count(), 0);
}

void TestPlayerWatcher::old_log_song_not_published_when_tool_starts()
{
    // A song that is already in the log while the tool is not running.
    append_gbk(log_path(), QStringLiteral("OnOpened SongName:歌手 - 旧歌.mp3\n"));
    tick_log();
    QVERIFY(cycle().isEmpty());

    desktop().startProcess(tn_player::banzou);
    QSignalSpy status(m_watcher.get(), &TnTitleEnum::app_status_change_signal);
    // Starting the tool sends its status but does not publish the song read before it ran.
    QVERIFY(cycle().isEmpty());
    QCOMPARE(status.count(), 1);

    append_gbk(log_path(), QStringLiteral("OnOpened SongName:歌手 - 新歌.mp3\n"));
    tick_log();
    // A line written after the start is published.
    const QVector<TnAppInfo *> published = cycle();
    QCOMPARE(published.size(), 1);
    QCOMPARE(published.first()->published_song().song, QStringLiteral("新歌"));
    QCOMPARE(published.first()->published_song().singer, QStringLiteral("歌手"));
}

void TestPlayerWatcher::icon_path_of_names()
{
    QCOMPARE(
        m_watcher->icon_path(tn_player::kuwo), QStringLiteral(":/Tonalis/Resources/img/kuwo.png"));
    // The icon file name need not match the player's name.
    QCOMPARE(player(*m_watcher, tn_player::cloudmusic)->icon(),
        QStringLiteral(":/Tonalis/Resources/img/neteasemusic.png"));
    QCOMPARE(m_watcher->icon_path(QStringLiteral("unknown.exe")), QString());
    // Names match case-sensitively here too, so a lower-case name gets no icon.
    QCOMPARE(m_watcher->icon_path(QStringLiteral("kugou.exe")), QString());
    // The watcher holds ten player records.
    QCOMPARE(m_watcher->players().size(), 10);
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestPlayerWatcher)
#include "tst_player_watcher.moc"
