// The real program with effect folders whose files are slow to read: one that answers late or
// never (a FIFO behind a link in anchor/, as a network folder that has stopped answering), and
// large ones. The digests are read beside the window: its thread never waits in such a read nor
// hashes the files, the quit does not wait for a file that never answers, which holds only
// itself: the other files' effects play while it still has not answered. So does a folder whose
// listing, or an entry whose look-up, never answers (a FUSE file system that holds the call).
// Once the scan ends the menu keeps each favourite it lists.
#include "AudioTestFiles.h"
#include "EffectMenu.h"
#include "FifoWaits.h"
#include "GuiStall.h"
#include "JinglebayRun.h"
#include "KoFileDigest.h"
#include "QAnchorSigBus.h"
#include "RealPartRequired.h"
#include "StalledFolder.h"
#include "StandInServer.h"
#include "TestWaits.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using jbtest::audible;
using jbtest::ctrl_shift_alt;
using jbtest::Favourite;
using jbtest::JinglebayProcess;
using jbtest::x_ctrl_shift_alt;
using kotest::answer_fifo;
using kotest::fifo_openers;

namespace {

// The Windows virtual-key code of F3.
constexpr int vk_f3 = 114;
// How long the program may take to end after SIGTERM.
constexpr int quit_bound_ms = 2000;
// The large folder: ten files of 100 MB, read as the program reads any effect file.
constexpr int large_files = 10;
constexpr qint64 large_file_bytes = 100 * 1000 * 1000;
// The menu's answer waits this long, so that the window's thread is looked at before it.
constexpr int menu_delay_ms = 1000;

// Processor time the process's main thread (the GUI thread) has used, in milliseconds.
qint64 main_thread_cpu_ms(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/task/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The fields after the command, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // utime and stime: fields 14 and 15 of the line, 12 and 13 after the command.
    const long ticks = sysconf(_SC_CLK_TCK);
    return (fields.value(11).toLongLong() + fields.value(12).toLongLong()) * 1000 / ticks;
}

} // namespace

Q_DECLARE_METATYPE(StalledFolder::Hold)

class tst_jb_slow_anchor_e2e : public QObject {
    Q_OBJECT

    jbtest::JinglebayDesk m_desk;
    StandInServer m_server;
    QTemporaryDir m_fifo_dir;
    QString m_tone;
    QString m_fifo;
    QString m_fifo_link;
    // Listed by the menu without a file of its own.
    QString m_fileless;

    void set_menu(int delay_ms);
    bool make_large_files();
    // Starts the run and waits until one of its threads waits to open the FIFO; whether that
    // thread is the window's goes to `window_waits`.
    bool start_until_the_fifo_is_opened(JinglebayProcess &run, bool *window_waits);
    // SIGTERM, then the end of the run within quit_bound_ms (true) or not; `after` runs once that
    // wait is over. The exit code goes to `exit_code` once the run has ended.
    // The tone's favourite gets its shortcut (logged with the time since `held` began, `since`
    // saying when that was), and the shortcut plays the tone.
    void tone_plays_by_its_shortcut(const QElapsedTimer &held, const char *since);
    bool ends_at_sigterm(
        JinglebayProcess &run, int *exit_code, const std::function<void()> &after = [] {});

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void file_that_never_answers_holds_neither_window_nor_quit();
    void file_that_answers_late_keeps_every_favourite();
    void file_that_never_answers_holds_only_itself();
    void folder_that_never_answers_holds_only_itself_data();
    void folder_that_never_answers_holds_only_itself();
    void large_files_hold_the_window_briefly();
    void quit_while_large_files_are_read();
};

void tst_jb_slow_anchor_e2e::initTestCase()
{
    if (!m_desk.start_real_parts())
        KO_REAL_PART_MISSING(m_desk.error());
    QVERIFY2(m_desk.set_up(), qPrintable(m_desk.error()));
    QVERIFY(m_fifo_dir.isValid());
    QAnchorSigBus::instance();
    m_tone = m_desk.effect_path("tones/a.mp3");
    QVERIFY(audiotest::make_tone(m_tone, 440, 1.0));
    m_fileless = QStringLiteral("0123456789abcdef0123456789abcdef");
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    // The FIFO lies outside anchor/: the scan finds the link, which names a file type it lists.
    m_fifo = m_fifo_dir.filePath(QStringLiteral("stalled"));
    QCOMPARE(::mkfifo(QFile::encodeName(m_fifo).constData(), 0600), 0);
    m_fifo_link = m_desk.effect_path(QStringLiteral("network/stalled.mp3"));
}

void tst_jb_slow_anchor_e2e::init()
{
    m_desk.fresh_appdata();
    m_server.take_requests();
    m_desk.seed({ { "shortcut_enable", "1" } },
        { Favourite { file_md5(m_tone), ctrl_shift_alt, vk_f3 }, Favourite { m_fileless } });
    set_menu(0);
}

void tst_jb_slow_anchor_e2e::cleanup()
{
    QFile::remove(m_fifo_link);
    QDir(m_desk.effect_path(QStringLiteral("large"))).removeRecursively();
}

// Sparse, with some data at their start: made at once, without filling the disk.
bool tst_jb_slow_anchor_e2e::make_large_files()
{
    for (int i = 0; i < large_files; ++i) {
        QFile file(m_desk.effect_path(QStringLiteral("large/track%1.mp3").arg(i)));
        if (!file.open(QIODevice::WriteOnly)
            || file.write(QByteArray(64 * 1024, char('a' + i))) != 64 * 1024
            || !file.resize(large_file_bytes))
            return false;
    }
    return true;
}

bool tst_jb_slow_anchor_e2e::start_until_the_fifo_is_opened(
    JinglebayProcess &run, bool *window_waits)
{
    if (!QFile::link(m_fifo, m_fifo_link) || !run.start_with_window(m_desk, m_server.base_url())
        || !m_server.wait_for_requests(1))
        return false;
    QDeadlineTimer guard(kotest::hang_guard_ms);
    while (fifo_openers(run.pid()).isEmpty()) {
        if (guard.hasExpired())
            return false;
        QTest::qWait(50);
    }
    *window_waits = fifo_openers(run.pid()).contains(run.pid());
    return true;
}

bool tst_jb_slow_anchor_e2e::ends_at_sigterm(
    JinglebayProcess &run, int *exit_code, const std::function<void()> &after)
{
    if (::kill(static_cast<pid_t>(run.pid()), SIGTERM) != 0)
        return false;
    QElapsedTimer quit;
    quit.start();
    const bool ended = run.wait_for_exit(quit_bound_ms, exit_code);
    after();
    if (ended || run.wait_for_exit(kotest::hang_guard_ms, exit_code))
        qInfo("the program ended %lld ms after SIGTERM", quit.elapsed());
    return ended;
}

void tst_jb_slow_anchor_e2e::tone_plays_by_its_shortcut(
    const QElapsedTimer &held, const char *since)
{
    QTRY_VERIFY_WITH_TIMEOUT(
        jbtest::key_grabbed_elsewhere("F3", x_ctrl_shift_alt), kotest::hang_guard_ms);
    qInfo("the shortcut was on %lld ms after %s", held.elapsed(), since);
    audiotest::PulseTestServer &pulse = m_desk.pulse();
    QVERIFY(pulse.start_recording("jb_a"));
    QVERIFY(m_desk.display().send_keys({ "ctrl+shift+alt+F3" }));
    QTRY_VERIFY_WITH_TIMEOUT(
        audiotest::rms(pulse.recorded("jb_a")) > audible / 4, kotest::hang_guard_ms);
    pulse.stop_recording("jb_a");
}

void tst_jb_slow_anchor_e2e::set_menu(int delay_ms)
{
    QJsonObject scenario = jbtest::menu_scenario({ { "tones",
        { { "a", file_md5(m_tone), "tones" }, { "fileless", m_fileless, "tones" } } } });
    QJsonObject commands = scenario["commands"].toObject();
    QJsonObject menu = commands["7002"].toObject();
    menu.insert("delay_ms", delay_ms);
    commands.insert("7002", menu);
    scenario.insert("commands", commands);
    QVERIFY(m_server.set_scenario(scenario));
}

// A file that never answers: the thread held in it is not the window's, and SIGTERM ends the
// program at once.
void tst_jb_slow_anchor_e2e::file_that_never_answers_holds_neither_window_nor_quit()
{
    JinglebayProcess run;
    bool window_waits = false;
    QVERIFY(start_until_the_fifo_is_opened(run, &window_waits));
    int exit_code = -1;
    // Whatever happens, the reader is let go before the run ends.
    const bool ended = ends_at_sigterm(run, &exit_code, [this] { answer_fifo(m_fifo); });
    QVERIFY2(!window_waits, "the window's thread waited for the file");
    QVERIFY2(ended, "the program did not end within 2 s of SIGTERM");
    // A thread left behind in a read does not spoil the exit: the code says SIGTERM.
    QCOMPARE(exit_code, 128 + SIGTERM);
}

// A file that answers late: the window's thread goes on meanwhile, and once the file is read the
// menu is taken; every favourite it lists stays, and the found one's shortcut is on.
void tst_jb_slow_anchor_e2e::file_that_answers_late_keeps_every_favourite()
{
    JinglebayProcess run;
    bool window_waits = false;
    QVERIFY(start_until_the_fifo_is_opened(run, &window_waits));
    QVERIFY(answer_fifo(m_fifo));
    QVERIFY2(!window_waits, "the window's thread waited for the file");

    QTRY_VERIFY_WITH_TIMEOUT(
        jbtest::key_grabbed_elsewhere("F3", x_ctrl_shift_alt), kotest::hang_guard_ms);
    QCOMPARE(m_desk.favourites(), (QStringList { file_md5(m_tone), m_fileless }));
    QVERIFY(run.is_running());
}

// A file that never answers beside the tone: the tone's effect is found and plays by its
// shortcut while the file still has not answered, every favourite stays, and SIGTERM still ends
// the program at once.
void tst_jb_slow_anchor_e2e::file_that_never_answers_holds_only_itself()
{
    JinglebayProcess run;
    bool window_waits = false;
    QVERIFY(start_until_the_fifo_is_opened(run, &window_waits));
    QVERIFY2(!window_waits, "the window's thread waited for the file");
    QElapsedTimer held;
    held.start();

    tone_plays_by_its_shortcut(held, "the file was opened");
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(!fifo_openers(run.pid()).isEmpty(), "the file answered after all");
    QCOMPARE(m_desk.favourites(), (QStringList { file_md5(m_tone), m_fileless }));

    int exit_code = -1;
    const bool ended = ends_at_sigterm(run, &exit_code, [this] { answer_fifo(m_fifo); });
    QVERIFY2(ended, "the program did not end within 2 s of SIGTERM");
    QCOMPARE(exit_code, 128 + SIGTERM);
}

void tst_jb_slow_anchor_e2e::folder_that_never_answers_holds_only_itself_data()
{
    QTest::addColumn<StalledFolder::Hold>("hold");
    QTest::addColumn<QString>("folder");
    QTest::newRow("listing") << StalledFolder::Hold::Listing << QStringLiteral("held-listing");
    QTest::newRow("look-up of an entry")
        << StalledFolder::Hold::Entry << QStringLiteral("held-entry");
}

// A folder below anchor/ whose listing (or the look-up of its entry) never answers: the tone's
// effect is found and plays by its shortcut while the call still has not come back, every
// favourite stays, the log names what was left out, and SIGTERM ends the window at once.
void tst_jb_slow_anchor_e2e::folder_that_never_answers_holds_only_itself()
{
    QFETCH(StalledFolder::Hold, hold);
    QFETCH(QString, folder);
    JinglebayProcess run;
    // Gone before the run: the held calls fail, so the run can end.
    StalledFolder stalled;
    if (!stalled.mount(m_desk.effect_path(QStringLiteral("network/") + folder), hold))
        KO_REAL_PART_MISSING(stalled.error());
    QVERIFY(run.start_with_window(m_desk, m_server.base_url()));
    QVERIFY(m_server.wait_for_requests(1));
    QTRY_VERIFY_WITH_TIMEOUT(
        !StalledFolder::waiting_threads(run.pid()).isEmpty(), kotest::hang_guard_ms);
    QVERIFY2(!StalledFolder::waiting_threads(run.pid()).contains(run.pid()),
        "the window's thread waits for the folder");
    QElapsedTimer held;
    held.start();

    tone_plays_by_its_shortcut(held, "the folder was held");
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(!StalledFolder::waiting_threads(run.pid()).isEmpty(), "the folder answered after all");
    QCOMPARE(m_desk.favourites(), (QStringList { file_md5(m_tone), m_fileless }));
    QVERIFY2(run.output().contains(QStringLiteral("anchor/network/") + folder),
        qPrintable(run.output()));

    // The window goes at once; the thread held in the file system keeps the process until the
    // file system goes (and so does a leak check at exit, which waits to stop every thread).
    QVERIFY(::kill(static_cast<pid_t>(run.pid()), SIGTERM) == 0);
    QElapsedTimer quit;
    quit.start();
    QTRY_VERIFY_WITH_TIMEOUT(
        jbtest::visible_windows(QStringLiteral("柯朵坊麦台精灵")).isEmpty(), kotest::hang_guard_ms);
    qInfo("the window went %lld ms after SIGTERM", quit.elapsed());
    QVERIFY2(quit.elapsed() < quit_bound_ms, qPrintable(QString::number(quit.elapsed())));
    stalled.release();
    int exit_code = -1;
    QVERIFY(run.wait_for_exit(kotest::hang_guard_ms, &exit_code));
    QCOMPARE(exit_code, 128 + SIGTERM);
}

// Ten files of 100 MB: the window's thread spends well under the stall bound from the menu's
// arrival to the favourite's shortcut, which the board registers only once every file is read.
void tst_jb_slow_anchor_e2e::large_files_hold_the_window_briefly()
{
    QVERIFY(make_large_files());
    set_menu(menu_delay_ms);
    JinglebayProcess run;
    QVERIFY(run.start_with_window(m_desk, m_server.base_url()));
    QVERIFY(m_server.wait_for_requests(1));
    const qint64 before = main_thread_cpu_ms(run.pid());
    QVERIFY(before >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        jbtest::key_grabbed_elsewhere("F3", x_ctrl_shift_alt), kotest::hang_guard_ms);
    const qint64 held = main_thread_cpu_ms(run.pid()) - before;
    qInfo("the window's thread used %lld ms while 1 GB of effect files was read", held);
    QVERIFY2(held < kotest::gui_stall_bound_ms, qPrintable(QString::number(held)));
    QCOMPARE(m_desk.favourites(), (QStringList { file_md5(m_tone), m_fileless }));
}

// SIGTERM while the large files are read ends the program at once: the reading is given up.
void tst_jb_slow_anchor_e2e::quit_while_large_files_are_read()
{
    QVERIFY(make_large_files());
    JinglebayProcess run;
    QVERIFY(run.start_with_window(m_desk, m_server.base_url()));
    QVERIFY(m_server.wait_for_requests(1));
    // The program has a large file open: the scan is under way.
    const QString fds = QStringLiteral("/proc/%1/fd").arg(run.pid());
    const auto reading = [&] {
        for (const QString &fd : QDir(fds).entryList(QDir::AllEntries | QDir::System)) {
            if (QFile::symLinkTarget(fds + QLatin1Char('/') + fd)
                    .contains(QLatin1String("/anchor/large/")))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(reading(), kotest::hang_guard_ms);

    int exit_code = -1;
    const bool ended = ends_at_sigterm(run, &exit_code);
    QVERIFY2(ended, "the program did not end within 2 s of SIGTERM");
    // Ended by the signal, not by a crash of a reader given up halfway.
    QCOMPARE(exit_code, 128 + SIGTERM);
}

QTEST_MAIN(tst_jb_slow_anchor_e2e)
#include "tst_jb_slow_anchor_e2e.moc"
