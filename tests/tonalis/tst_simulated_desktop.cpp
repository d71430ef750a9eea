// The simulated desktop: its scenario file and journal as the real program meets them through
// TONALIS_DESKTOP and TONALIS_DESKTOP_LOG, and its in-process model as tests drive it.
#include "Desktop.h"
#include "DesktopConstants.h"
#include "ProcessIo.h"
#include "SimulatedDesktop.h"
#include "TestWaits.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ko::platform;

namespace {

QStringList titles(const QVector<WindowEntry> &windows)
{
    QStringList result;
    for (const WindowEntry &window : windows)
        result << window.title;
    return result;
}

QStringList exeNames(const std::optional<QVector<ProcessEntry>> &processes)
{
    QStringList result;
    for (const ProcessEntry &process : processes.value_or(QVector<ProcessEntry>()))
        result << QStringLiteral("%1:%2").arg(process.pid).arg(process.exe_name);
    return result;
}

const char kFirstScenario[] = R"({
  "density": 120,
  "processes": [{"pid": 100, "exe": "KuGou.exe"}, {"pid": 200, "exe": "host.exe"}],
  "windows": [
    {"id": 1, "pid": 100, "class": "kugou_ui", "title": "Singer - Song - 酷狗音乐 "},
    {"id": 2, "pid": 200, "class": "HostMain", "title": "Host", "visible": false,
     "children": [{"id": 21, "class": "Panel", "title": "panel",
                   "children": [{"id": 211, "class": "AT5PluginWnd", "title": ""}]}]},
    {"id": 3, "pid": 100, "class": "kugou_ui", "title": "menu", "owned": true}
  ],
  "tray": [{"path": "C:\\Apps\\MvBoxPlayer.exe", "tooltip": "歌名 演唱:歌手"},
           {"no_data": true}, {"unreadable": true}],
  "post_errors": {"211": 5}
})";

const char kSecondScenario[] = R"({
  "processes": [{"pid": 300, "exe": "QQMusic.exe"}],
  "windows": [{"id": 4294967297, "pid": 300, "class": "TXGuiFoundation", "title": "Song - Singer"}],
  "snapshot_fails": false
})";

} // namespace

class TestSimulatedDesktop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    // Through the environment, as the program meets it.
    void scenario_file_is_loaded();
    void journal_lines_are_appended();
    void changed_file_is_taken_in();
    void broken_file_keeps_the_model_data();
    void broken_file_keeps_the_model();
    void missing_file_keeps_the_model();
    void fifo_keeps_the_model();
    void journal_only_to_a_regular_file_data();
    void journal_only_to_a_regular_file();
    void unchanged_file_is_not_read_again();

    // In process.
    void process_restart_and_stop();
    void closed_ids_answer_as_closed_windows();
    void window_tree_order_and_roots();
    void snapshot_failure_and_tray();

private:
    void writeScenario(const QByteArray &text);

    QTemporaryDir m_dir;
    QString m_scenario;
    QString m_journal;
};

void TestSimulatedDesktop::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_scenario = m_dir.filePath(QStringLiteral("desktop.json"));
    m_journal = m_dir.filePath(QStringLiteral("journal.jsonl"));
    writeScenario(kFirstScenario);
    // Before the first use of the process-wide desktop, as the program's environment would be.
    qputenv("TONALIS_DESKTOP", QFile::encodeName(m_scenario));
    qputenv("TONALIS_DESKTOP_LOG", QFile::encodeName(m_journal));
}

void TestSimulatedDesktop::writeScenario(const QByteArray &text)
{
    QFile file(m_scenario);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
}

void TestSimulatedDesktop::scenario_file_is_loaded()
{
    Desktop &d = desktop();
    QCOMPARE(&d, static_cast<Desktop *>(&SimulatedDesktop::process()));

    QCOMPARE(exeNames(d.processes()), QStringList({ "100:KuGou.exe", "200:host.exe" }));
    QCOMPARE(d.logicalDpi(), 120);

    const QVector<WindowEntry> top = d.topLevelWindows();
    QCOMPARE(top.size(), 3);
    QCOMPARE(top[0].title, QStringLiteral("Singer - Song - 酷狗音乐 "));
    QCOMPARE(top[0].class_name, QStringLiteral("kugou_ui"));
    QCOMPARE(top[1].visible, false);
    QCOMPARE(top[2].owned, true);
    const QVector<WindowEntry> panel = d.childWindows(2);
    QCOMPARE(panel.size(), 1);
    QCOMPARE(panel[0].pid, 200u); // a child belongs to its parent's process
    QCOMPARE(d.childWindows(21).at(0).class_name, QStringLiteral("AT5PluginWnd"));
    QCOMPARE(d.rootWindow(211), WindowId(2));

    const std::unique_ptr<DesktopTray> tray = d.openTray();
    QVERIFY(tray);
    const QVector<TrayButton> buttons = tray->buttons();
    QCOMPARE(buttons.size(), 3);
    QCOMPARE(buttons[0].state, TrayButton::State::Data);
    QCOMPARE(buttons[0].exe_path, QStringLiteral("C:\\Apps\\MvBoxPlayer.exe"));
    QCOMPARE(buttons[0].tooltip, QStringLiteral("歌名 演唱:歌手"));
    QCOMPARE(buttons[1].state, TrayButton::State::NoData);
    QCOMPARE(buttons[2].state, TrayButton::State::Unreadable);
}

void TestSimulatedDesktop::journal_lines_are_appended()
{
    Desktop &d = desktop();
    const PostResult down = d.postMessage(211, WM_LBUTTONDOWN, MK_LBUTTON, 0x0085008E);
    QVERIFY(!down.ok);
    QCOMPARE(down.error, 5u); // the scenario's error for this window
    const PostResult key = d.postMessage(1, WM_KEYUP, VK_DOWN, qint64(0xC0010001));
    QVERIFY(key.ok);
    QCOMPARE(key.error, 0u);
    const PostResult gone = d.postMessage(999, WM_KEYDOWN, VK_RETURN, 1);
    QVERIFY(!gone.ok);
    QCOMPARE(gone.error, ERROR_INVALID_WINDOW_HANDLE);
    QVERIFY(d.setFocus(1));
    QVERIFY(!d.showWindow(2, SW_HIDE)); // was hidden already
    QVERIFY(!d.showWindow(2, SW_RESTORE));
    QCOMPARE(d.topLevelWindows().at(1).visible, true); // show calls act on the model
    QVERIFY(d.showWindow(2, SW_HIDE));
    QCOMPARE(d.topLevelWindows().at(1).visible, false);

    // Each line is on disk as soon as the call returns.
    QFile file(m_journal);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    const QList<QByteArray> expected {
        R"({"op":"post","window":211,"msg":513,"wparam":1,"lparam":8716430,"ok":false,"error":5})",
        R"({"op":"post","window":1,"msg":257,"wparam":40,"lparam":3221291009,"ok":true,"error":0})",
        R"({"op":"post","window":999,"msg":256,"wparam":13,"lparam":1,"ok":false,"error":1400})",
        R"({"op":"focus","window":1})",
        R"({"op":"show","window":2,"cmd":0})",
        R"({"op":"show","window":2,"cmd":9})",
        R"({"op":"show","window":2,"cmd":0})",
        "",
    };
    QCOMPARE(lines, expected);
    QCOMPARE(SimulatedDesktop::process().journal().size(), 7);
}

void TestSimulatedDesktop::changed_file_is_taken_in()
{
    writeScenario(kSecondScenario);
    Desktop &d = desktop();
    QCOMPARE(exeNames(d.processes()), QStringList({ "300:QQMusic.exe" }));
    QCOMPARE(d.logicalDpi(), DEFAULT_LOGICAL_DPI); // every member comes from the new file
    QVERIFY(!d.openTray());
    const QVector<WindowEntry> top = d.topLevelWindows();
    QCOMPARE(top.size(), 1);
    QCOMPARE(top[0].id, WindowId(4294967297ULL)); // ids wider than 32 bits survive
    QVERIFY(d.postMessage(4294967297ULL, WM_LBUTTONUP, 0, 0).ok);
    QCOMPARE(d.postMessage(1, WM_LBUTTONUP, 0, 0).error, ERROR_INVALID_WINDOW_HANDLE);
    SimulatedDesktop::process().clearJournal();
}

void TestSimulatedDesktop::broken_file_keeps_the_model_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not JSON") << QByteArray("{\"processes\": [") << "offset";
    QTest::newRow("not an object") << QByteArray("[1, 2]") << "scenario: not an object";
    QTest::newRow("processes not a list") << QByteArray(R"({"processes": 5})") << "processes";
    QTest::newRow("pid not a number")
        << QByteArray(R"({"processes": [{"pid": "7", "exe": "a.exe"}]})") << "processes\\[0\\].pid";
    QTest::newRow("window without id")
        << QByteArray(R"({"windows": [{"title": "x"}]})") << "windows\\[0\\].id";
    QTest::newRow("id used twice")
        << QByteArray(R"({"windows": [{"id": 5, "children": [{"id": 5}]}]})") << "used twice";
    QTest::newRow("id too large for JSON")
        << QByteArray(R"({"windows": [{"id": 18446744073709551615}]})") << "windows\\[0\\].id";
    QTest::newRow("tray neither list nor null") << QByteArray(R"({"tray": {}})") << "tray";
    QTest::newRow("post error key") << QByteArray(R"({"post_errors": {"w": 1}})") << "post_errors";
}

void TestSimulatedDesktop::broken_file_keeps_the_model()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    writeScenario(kSecondScenario);
    QCOMPARE(exeNames(desktop().processes()), QStringList({ "300:QQMusic.exe" }));

    writeScenario(text);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("does not parse.*" + reason));
    QCOMPARE(exeNames(desktop().processes()), QStringList({ "300:QQMusic.exe" }));
    // Reported once, not on every query.
    QCOMPARE(desktop().topLevelWindows().size(), 1);

    writeScenario(kFirstScenario);
    QCOMPARE(desktop().topLevelWindows().size(), 3);
}

void TestSimulatedDesktop::missing_file_keeps_the_model()
{
    writeScenario(kSecondScenario);
    QCOMPARE(desktop().topLevelWindows().size(), 1);
    QVERIFY(QFile::remove(m_scenario));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot read the scenario"));
    QCOMPARE(desktop().topLevelWindows().size(), 1);
    QCOMPARE(desktop().topLevelWindows().size(), 1);
    writeScenario(kFirstScenario);
    QCOMPARE(desktop().topLevelWindows().size(), 3);
}

// A FIFO where the scenario should be (a shell's process substitution, a slip) is never opened
// for reading, which would wait for a writer for good: it is reported and the model stays.
void TestSimulatedDesktop::fifo_keeps_the_model()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("desktop.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(kSecondScenario), qint64(sizeof kSecondScenario - 1));
    file.close();
    SimulatedDesktop d;
    d.watchScenarioFile(path);
    QCOMPARE(d.topLevelWindows().size(), 1);

    QVERIFY(QFile::remove(path));
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression("cannot read the scenario .*not a regular file"));
    // On a thread of its own, so that a query stuck in open() fails the test instead of
    // hanging it.
    std::future<int> windows
        = std::async(std::launch::async, [&d] { return d.topLevelWindows().size(); });
    if (windows.wait_for(std::chrono::milliseconds(kotest::hang_guard_ms))
        != std::future_status::ready) {
        // A writer that comes and goes lets the stuck open() return, and the read after it.
        ::close(::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK));
        windows.wait();
        QFAIL("a query waits in open() on the FIFO");
    }
    QCOMPARE(windows.get(), 1);
    // Reported once, not on every query.
    QCOMPARE(d.topLevelWindows().size(), 1);
}

void TestSimulatedDesktop::journal_only_to_a_regular_file_data()
{
    QTest::addColumn<QString>("kind");
    // Without a reader, opening it for writing would wait for one for good.
    QTest::newRow("FIFO nobody reads") << "fifo";
    // With one, a post would wait whenever the pipe is full, and die of SIGPIPE once it goes.
    QTest::newRow("FIFO with a reader") << "fifo with reader";
    QTest::newRow("character device") << "device";
}

// A journal that is not a regular file (a FIFO a watcher meant to read, a slip) is refused at
// once with the reason, and the desktop goes on: posts answer and the journal in memory grows.
void TestSimulatedDesktop::journal_only_to_a_regular_file()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("journal.jsonl"));
    int reader = -1;
    const auto close_reader = qScopeGuard([&reader] {
        if (reader >= 0)
            ::close(reader);
    });
    if (kind == QLatin1String("device")) {
        path = QStringLiteral("/dev/null");
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        if (kind == QLatin1String("fifo with reader")) {
            reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
            QVERIFY(reader >= 0);
        }
    }
    SimulatedDesktop d;
    const WindowId window = d.addWindow({ NO_WINDOW, 7, false, true, "c", "t" });

    // On a thread of its own, so that a call stuck in open() fails the test instead of
    // hanging it.
    QString why;
    std::future<bool> taken = std::async(
        std::launch::async, [&d, &path, &why] { return d.setJournalFile(path, &why); });
    if (taken.wait_for(std::chrono::milliseconds(kotest::hang_guard_ms))
        != std::future_status::ready) {
        // A reader that comes and goes lets the stuck open() return.
        ::close(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK));
        taken.wait();
        QFAIL("setJournalFile waits in open() on the FIFO");
    }
    QVERIFY2(!taken.get(), "the journal was taken");
    QCOMPARE(why, QStringLiteral("not a regular file"));

    QVERIFY(d.postMessage(window, WM_KEYDOWN, VK_RETURN, 1).ok);
    QVERIFY(d.setFocus(window));
    QCOMPARE(d.journal().size(), 2);
    if (reader >= 0) {
        // Never opened for writing: the reader meets the end at once, with no line.
        char byte = 0;
        QCOMPARE(::read(reader, &byte, 1), ssize_t(0));
    }
}

// A large desktop asked many times a cycle costs no reading while its file stays as it is; a
// change is still taken in on the next query.
void TestSimulatedDesktop::unchanged_file_is_not_read_again()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("large.json"));
    auto write = [&](const QString &title, const QDateTime &stamped) {
        QByteArray json = "{\"processes\": [{\"pid\": 7, \"exe\": \"x.exe\"}], \"windows\": [";
        for (int id = 1; id <= 3000; ++id) {
            json += QStringLiteral(
                "%1{\"id\": %2, \"pid\": 7, \"class\": \"C\", \"title\": \"%3 %2\"}")
                        .arg(id == 1 ? "" : ",")
                        .arg(id)
                        .arg(title)
                        .toUtf8();
        }
        json += "]}";
        QFile file(path);
        const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(json) == json.size()
            && file.setFileTime(stamped, QFileDevice::FileModificationTime);
        return written ? json.size() : -1;
    };
    // Stamped in the past: a file changed this very moment is read again anyway.
    const qint64 size = write(QStringLiteral("first"), QDateTime::currentDateTime().addSecs(-60));
    QVERIFY(size > 100000);

    SimulatedDesktop d;
    d.watchScenarioFile(path);
    QCOMPARE(d.topLevelWindows().size(), 3000);
    const qint64 before = kotest::bytes_read_by_process();
    QVERIFY(before >= 0);
    constexpr int kQueries = 50;
    for (int i = 0; i < kQueries; ++i)
        QCOMPARE(d.topLevelWindows().first().title, QStringLiteral("first 1"));
    const qint64 read = kotest::bytes_read_by_process() - before;
    QVERIFY2(read < size,
        qPrintable(QStringLiteral("%1 bytes read for %2 queries of a %3-byte file")
                       .arg(read)
                       .arg(kQueries)
                       .arg(size)));

    // Same size, another time stamp: taken in.
    QCOMPARE(write(QStringLiteral("later"), QDateTime::currentDateTime().addSecs(-30)), size);
    QCOMPARE(d.topLevelWindows().first().title, QStringLiteral("later 1"));
}

void TestSimulatedDesktop::process_restart_and_stop()
{
    SimulatedDesktop d;
    const quint32 first = d.startProcess(QStringLiteral("KuGou.exe"));
    const quint32 other = d.startProcess(QStringLiteral("kwmusic.exe"));
    const WindowId main = d.addWindow({ NO_WINDOW, first, false, true, "kugou_ui", "A - B" });
    const WindowId child = d.addWindow({ NO_WINDOW, 0, false, true, "Child", "c" }, main);
    d.addWindow({ NO_WINDOW, other, false, true, "kwmusicmaindlg", "x" });
    d.setPostError(main, 5);

    const quint32 second = d.restartProcess(first);
    QVERIFY(second != first && second != 0);
    // Same place in the snapshot, new pid.
    QCOMPARE(exeNames(d.processes()),
        QStringList({ QStringLiteral("%1:KuGou.exe").arg(second),
            QStringLiteral("%1:kwmusic.exe").arg(other) }));
    // Its windows come back under new ids; the old ones are closed.
    const QVector<WindowEntry> top = d.topLevelWindows();
    QCOMPARE(titles(top), QStringList({ "A - B", "x" }));
    QCOMPARE(top[0].pid, second);
    QVERIFY(top[0].id != main);
    QCOMPARE(d.childWindows(top[0].id).at(0).pid, second);
    QVERIFY(!d.window(main));
    QVERIFY(!d.window(child));
    QVERIFY(d.postMessage(top[0].id, WM_MOUSEMOVE, 0, 0).ok); // the error was the old window's

    d.stopProcess(second);
    QCOMPARE(exeNames(d.processes()), QStringList({ QStringLiteral("%1:kwmusic.exe").arg(other) }));
    QCOMPARE(titles(d.topLevelWindows()), QStringList({ "x" }));
}

void TestSimulatedDesktop::closed_ids_answer_as_closed_windows()
{
    SimulatedDesktop d;
    const WindowId host = d.addWindow({ NO_WINDOW, 7, false, true, "Host", "h" });
    const WindowId plugin = d.addWindow({ NO_WINDOW, 7, false, true, "AT5PluginWnd", "" }, host);
    QCOMPARE(d.rootWindow(plugin), host);
    d.removeWindow(host);

    for (const WindowId id : { host, plugin, WindowId(0xFFFFFFFFFFFFFFFFULL) }) {
        const PostResult result = d.postMessage(id, WM_LBUTTONDOWN, MK_LBUTTON, 0);
        QVERIFY(!result.ok);
        QCOMPARE(result.error, ERROR_INVALID_WINDOW_HANDLE);
        QCOMPARE(d.rootWindow(id), NO_WINDOW);
        QVERIFY(d.childWindows(id).isEmpty());
        QVERIFY(!d.setFocus(id));
        QVERIFY(!d.showWindow(id, SW_RESTORE));
    }
    // Every call is journalled, also those on closed windows.
    const QVector<SimulatedDesktop::JournalEntry> journal = d.journal();
    QCOMPARE(journal.size(), 9);
    QCOMPARE(journal.last().toJson(),
        QByteArray(R"({"op":"show","window":18446744073709551615,"cmd":9})"));
}

void TestSimulatedDesktop::window_tree_order_and_roots()
{
    SimulatedDesktop d;
    const WindowId a = d.addWindow({ NO_WINDOW, 1, false, true, "A", "a" });
    const WindowId b = d.addWindow({ NO_WINDOW, 1, false, false, "B", "b" });
    const WindowId c = d.addWindow({ 0x1234567890ULL, 2, true, true, "C", "c" });
    QCOMPARE(c, WindowId(0x1234567890ULL));
    QCOMPARE(d.addWindow({ c, 2, false, true, "dup", "" }), NO_WINDOW); // id taken
    QCOMPARE(d.addWindow({ NO_WINDOW, 2, false, true, "orphan", "" }, 42), NO_WINDOW);
    QCOMPARE(titles(d.topLevelWindows()), QStringList({ "a", "b", "c" }));
    d.raiseWindow(c);
    QCOMPARE(titles(d.topLevelWindows()), QStringList({ "c", "a", "b" }));

    const WindowId b1 = d.addWindow({ NO_WINDOW, 0, false, true, "B1", "b1" }, b);
    const WindowId b2 = d.addWindow({ NO_WINDOW, 0, false, true, "B2", "b2" }, b);
    const WindowId b21 = d.addWindow({ NO_WINDOW, 0, false, true, "B21", "b21" }, b2);
    QCOMPARE(titles(d.childWindows(b)), QStringList({ "b1", "b2" }));
    QCOMPARE(d.rootWindow(b21), b);
    QCOMPARE(d.rootWindow(b1), b);
    QCOMPARE(d.rootWindow(a), a);

    // Titles arrive cut at 255 characters, class names at 259.
    d.setWindowTitle(a, QString(300, QLatin1Char('t')));
    const WindowId long_class = d.addWindow({ NO_WINDOW, 1, false, true, QString(300, 'k'), "" });
    QCOMPARE(d.window(long_class)->class_name.size(), 300);
    const QVector<WindowEntry> top = d.topLevelWindows();
    QCOMPARE(top[1].title.size(), WINDOW_TITLE_MAX_CHARS);
    QCOMPARE(top.last().class_name.size(), WINDOW_CLASS_MAX_CHARS);
}

void TestSimulatedDesktop::snapshot_failure_and_tray()
{
    SimulatedDesktop d;
    d.addProcess(5, QStringLiteral("a.exe"));
    d.addProcess(5, QStringLiteral("b.exe"));
    QCOMPARE(exeNames(d.processes()), QStringList({ "5:a.exe", "5:b.exe" }));
    d.setSnapshotFails(true);
    QVERIFY(!d.processes());
    d.setSnapshotFails(false);
    QVERIFY(d.processes());

    QVERIFY(!d.openTray());
    d.setTray(QVector<TrayButton> { { TrayButton::State::Data, "C:\\x.exe", "tip" } });
    const std::unique_ptr<DesktopTray> tray = d.openTray();
    QVERIFY(tray);
    QCOMPARE(tray->buttons().size(), 1);
    d.setTray(std::nullopt); // the notification area went away: an opened one reads nothing
    QVERIFY(tray->buttons().isEmpty());
    QVERIFY(!d.openTray());

    d.setLogicalDpi(144);
    QCOMPARE(d.logicalDpi(), 144);
}

QTEST_GUILESS_MAIN(TestSimulatedDesktop)
#include "tst_simulated_desktop.moc"
