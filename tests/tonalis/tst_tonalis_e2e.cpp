// The real program end to end: started in folders of its own against the stand-in API server,
// watching a simulated desktop, with a fake node on PATH. Offscreen, except where real windows
// are looked at or closed (Xvfb and xdotool).
#include "ImageHttpServer.h"
#include "KoCookiesTable.h"
#include "ManyScanJpeg.h"
#include "MisbehavingHttpServer.h"
#include "RealPartRequired.h"
#include "StandInServer.h"
#include "StoreTestSupport.h"
#include "TestWaits.h"
#include "TonalisProcess.h"
#include "XvfbDisplay.h"
#include "kodata.pb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextCodec>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {

// How long the program may take to end after SIGTERM.
constexpr int quit_bound_ms = 2000;

const QString kSignedIn = QStringLiteral("err: ERROR_OK cmd: CMD_TN_USER_LOGIN_VALID");
const QString kAppName = QStringLiteral("柯朵坊调门精灵");

QJsonObject answer(const QString &respond)
{
    return QJsonObject { { "respond", respond } };
}

// The API server's answers by command.
QJsonObject scenario(const QJsonObject &commands)
{
    return QJsonObject { { "commands", commands } };
}

QJsonObject signed_in_with_cookie()
{
    return QJsonObject { { "respond", kSignedIn },
        { "headers",
            QJsonArray { QJsonArray { "Set-Cookie", "Session-Id=e2e; Path=/; Max-Age=86400" } } } };
}

kodata::KoRequest envelope(const QJsonObject &request)
{
    kodata::KoRequest sent;
    sent.ParseFromString(
        QByteArray::fromHex(request.value("body_hex").toString().toLatin1()).toStdString());
    return sent;
}

QList<QJsonObject> of_command(const QList<QJsonObject> &requests, int command)
{
    QList<QJsonObject> found;
    for (const QJsonObject &request : requests) {
        if (request.value("cmd").toInt() == command)
            found << request;
    }
    return found;
}

QByteArray gbk(const QString &text)
{
    return QTextCodec::codecForName("GBK")->fromUnicode(text);
}

bool append(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::Append))
        return false;
    return file.write(bytes) == bytes.size();
}

// Runs xdotool on the display; false when it failed. Its standard output goes to `out`.
bool xdotool(const QString &display, const QStringList &arguments, QByteArray *out = nullptr)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return false;
    if (out)
        *out = process.readAllStandardOutput();
    return true;
}

// The ids of the mapped windows titled with the program's name.
QStringList visible_windows(const QString &display)
{
    // No match is a failure for xdotool, and an empty list here.
    QByteArray out;
    xdotool(display,
        { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
            kAppName },
        &out);
    return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// "x y width height" of a window.
QRect geometry(const QString &display, const QString &window)
{
    QByteArray shell;
    xdotool(display, { QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window },
        &shell);
    const QString out = QString::fromUtf8(shell);
    QHash<QString, int> values;
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList pair = line.split(QLatin1Char('='));
        if (pair.size() == 2)
            values.insert(pair.at(0), pair.at(1).toInt());
    }
    return QRect(
        values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"));
}

// A stored cookie's value, read without any lock while the program runs (poll it); empty while
// there is none, "unreadable: ..." while the file is half written.
QString peek_cookie(const QString &database, const QString &name)
{
    return peek_rows_or_why(database,
        QStringLiteral("select cookie_val from cookies where cast(cookie_key as text)='%1'")
            .arg(name))
        .value(0);
}

} // namespace

class TestTonalisEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void start_up();
    void start_up_without_node();
    void signed_in_cookie_survives_a_restart();
    void cookies_that_read_as_numbers_survive_a_restart();
    void not_signed_in_stays_at_the_login_data();
    void not_signed_in_stays_at_the_login();
    void songs_of_the_players_are_asked_once_each();
    void notice_picture_is_fetched_plainly();
    void quit_during_a_picture_download_leaves_no_file();
    void quit_after_a_picture_of_many_scans_is_prompt();
    void login_window_is_the_one_window_under_x();
    void closing_the_main_window_ends_the_program_and_keeps_the_cookies();
    void cookies_survive_a_store_locked_at_start();
    void signal_quits_and_shows_the_hidden_host_data();
    void signal_quits_and_shows_the_hidden_host();

private:
    // Waits for the first request of the command and returns it; empty when none came.
    QJsonObject wait_for_command(int command, int timeout_ms = kotest::hang_guard_ms);
    bool start_x();

    StandInServer m_server;
    std::unique_ptr<TonalisProcess> m_program;
    std::unique_ptr<XvfbDisplay> m_display;
    QList<QJsonObject> m_log;
};

void TestTonalisEndToEnd::initTestCase()
{
    if (!QFile::exists(TonalisProcess::program()))
        QFAIL("the Tonalis program is not built");
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
}

void TestTonalisEndToEnd::init()
{
    if (!m_server.is_running())
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    QVERIFY(m_server.set_scenario(scenario({})));
    m_server.take_requests();
    m_log.clear();
    m_program = std::make_unique<TonalisProcess>();
}

void TestTonalisEndToEnd::cleanup()
{
    if (QTest::currentTestFailed() && m_program)
        qWarning("program output:\n%s", m_program->output().constData());
    m_program.reset();
    m_display.reset();
}

QJsonObject TestTonalisEndToEnd::wait_for_command(int command, int timeout_ms)
{
    QJsonObject found;
    (void)QTest::qWaitFor(
        [&] {
            m_log += m_server.take_requests();
            const QList<QJsonObject> matching = of_command(m_log, command);
            if (matching.isEmpty())
                return false;
            found = matching.first();
            return true;
        },
        timeout_ms);
    return found;
}

bool TestTonalisEndToEnd::start_x()
{
    m_display = std::make_unique<XvfbDisplay>();
    if (!m_display->start())
        return false;
    return !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
}

void TestTonalisEndToEnd::start_up()
{
    QVERIFY(m_server.set_scenario(
        scenario({ { "6102", answer(QStringLiteral("err: ERROR_UNKNOW cmd: 6102")) } })));
    QVERIFY(m_program->start(m_server.base_url()));
    m_server.wait_for_requests(1);
    m_log = m_server.take_requests();
    QVERIFY(!m_log.isEmpty());
    const QJsonObject first = m_log.first();
    QCOMPARE(first.value("cmd").toInt(), 6102);
    QCOMPARE(first.value("method").toString(), QStringLiteral("POST"));
    QCOMPARE(first.value("path").toString(), QStringLiteral("/api/v1/tonal"));
    kodata::KoRequest only_cmd;
    only_cmd.set_cmd(kodata::CMD_TN_USER_LOGIN_VALID);
    QCOMPARE(envelope(first).SerializeAsString(), only_cmd.SerializeAsString());
    QStringList names;
    for (const QJsonValue &header : first.value("headers").toArray())
        names << header.toArray().at(0).toString();
    names.removeAll(QStringLiteral("Host"));
    QCOMPARE(names.mid(0, 6),
        QStringList(
            { "User-Agent", "Accept", "Content-Type", "Connection", "Serial-Num", "Session-Id" }));
    QCOMPARE(StandInServer::header(first, "User-Agent"), QStringLiteral("KoTonalis/tonal/1.1.7"));

    QTRY_COMPARE_WITH_TIMEOUT(peek_rows_or_why(m_program->database(),
                                  QStringLiteral("select name from sqlite_master where "
                                                 "type='table' order by name")),
        QStringList({ "cookies", "local_common_config", "sqlite_sequence" }),
        kotest::hang_guard_ms);

    QTRY_COMPARE(m_program->node_record(),
        QStringList({ QDir(m_program->work_dir()).canonicalPath(), "start.js" }));
    QVERIFY(m_program->running());
}

void TestTonalisEndToEnd::start_up_without_node()
{
    QVERIFY(m_program->start(m_server.base_url(), false));
    QVERIFY(!wait_for_command(6102).isEmpty());
    QVERIFY(m_program->running());
    QVERIFY(m_program->node_record().isEmpty());
}

void TestTonalisEndToEnd::signed_in_cookie_survives_a_restart()
{
    QVERIFY(m_server.set_scenario(scenario({ { "6102", signed_in_with_cookie() },
        { "6008", answer(QStringLiteral("err: ERROR_OK cmd: CMD_TN_GET_NOTICE_MSG")) } })));
    QVERIFY(m_program->start(m_server.base_url()));
    QVERIFY(!wait_for_command(6008).isEmpty());
    QCOMPARE(
        StandInServer::header(wait_for_command(6008), "Cookie"), QStringLiteral("Session-Id=e2e"));
    QTRY_COMPARE_WITH_TIMEOUT(peek_cookie(m_program->database(), QStringLiteral("Session-Id")),
        QStringLiteral("e2e"), kotest::hang_guard_ms);

    m_program->kill();
    m_server.take_requests();
    m_log.clear();
    QVERIFY(m_program->start(m_server.base_url()));
    const QJsonObject first = wait_for_command(6102);
    QCOMPARE(StandInServer::header(first, "Cookie"), QStringLiteral("Session-Id=e2e"));
}

// Names and a domain that read as numbers come back as the server set them, and are sent.
void TestTonalisEndToEnd::cookies_that_read_as_numbers_survive_a_restart()
{
    QJsonObject refused = answer(QStringLiteral("err: ERROR_UNKNOW cmd: 6102"));
    refused.insert("headers",
        QJsonArray { QJsonArray { "Set-Cookie", "0123=a; Path=/; Max-Age=86400" },
            QJsonArray { "Set-Cookie", "1e3=b; Path=/; Max-Age=86400" },
            QJsonArray { "Set-Cookie", ".5=c; Path=/; Max-Age=86400" },
            QJsonArray { "Set-Cookie", "dotted=d; Domain=.1; Path=/; Max-Age=86400" } });
    QVERIFY(m_server.set_scenario(scenario({ { "6102", refused } })));
    QVERIFY(m_program->start(m_server.base_url()));
    QVERIFY(!wait_for_command(6102).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(
        peek_rows_or_why(m_program->database(), QStringLiteral("select count(*) from cookies")),
        QStringList({ "4" }), kotest::hang_guard_ms);

    m_program->kill();
    m_server.take_requests();
    m_log.clear();
    QVERIFY(m_program->start(m_server.base_url()));
    QStringList sent = StandInServer::header(wait_for_command(6102), "Cookie")
                           .split(QStringLiteral("; "), Qt::SkipEmptyParts);
    sent.sort();
    QCOMPARE(sent, QStringList({ ".5=c", "0123=a", "1e3=b", "dotted=d" }));
}

void TestTonalisEndToEnd::not_signed_in_stays_at_the_login_data()
{
    QTest::addColumn<QJsonObject>("answer"); // empty: nothing listens on the port

    QTest::newRow("no") << answer(QStringLiteral("err: ERROR_UNKNOW cmd: 6102"));
    QTest::newRow("empty body") << QJsonObject { { "body", "" } };
    QTest::newRow("HTML body") << QJsonObject { { "body", "<html>down</html>" },
        { "headers", QJsonArray { QJsonArray { "Content-Type", "text/html" } } } };
    QTest::newRow("closed port") << QJsonObject();
}

void TestTonalisEndToEnd::not_signed_in_stays_at_the_login()
{
    QFETCH(QJsonObject, answer);
    if (answer.isEmpty())
        QVERIFY(m_server.stop());
    else
        QVERIFY(m_server.set_scenario(scenario({ { "6102", answer } })));
    QVERIFY(m_program->start(m_server.base_url()));
    if (answer.isEmpty()) {
        // The only sign of the refused connection is the program going on.
        QTest::qWait(kotest::negative_check_ms);
        QVERIFY(m_program->running());
        QVERIFY(m_server.start());
    } else {
        QVERIFY(!wait_for_command(6102).isEmpty());
    }
    // A main window would ask for the notices at once.
    QVERIFY(wait_for_command(6008, kotest::negative_check_ms).isEmpty());
    QVERIFY(m_program->running());
}

void TestTonalisEndToEnd::songs_of_the_players_are_asked_once_each()
{
    // An old song in the accompaniment log before anything starts: never asked for.
    const QString log = m_program->appdata_dir() + QStringLiteral("/FXbanzou/log.txt");
    QVERIFY(append(log, gbk(QStringLiteral("10:00 OnOpened SongName:旧歌手 - 旧歌.mp3\r\n"))));
    const QJsonObject plugin_host { { "id", 50 }, { "pid", 300 }, { "class", "HostWindow" },
        { "title", "Host" },
        { "children", QJsonArray { QJsonObject { { "id", 51 }, { "class", "AT5PluginWnd" } } } } };
    QJsonObject desktop { { "processes",
                              QJsonArray { QJsonObject { { "pid", 100 }, { "exe", "KuGou.exe" } },
                                  QJsonObject { { "pid", 101 }, { "exe", "kugou.exe" } },
                                  QJsonObject { { "pid", 103 }, { "exe", "MvBoxPlayer.exe" } },
                                  QJsonObject { { "pid", 104 }, { "exe", "QQMusic.exe" } },
                                  QJsonObject { { "pid", 300 }, { "exe", "Host.exe" } } } },
        { "windows",
            QJsonArray { QJsonObject { { "id", 1 }, { "pid", 100 }, { "class", "kugou_ui" },
                             { "title", "ng - 酷狗音乐 Singer - So" } },
                QJsonObject { { "id", 2 }, { "pid", 101 }, { "class", "kugou_ui" },
                    { "title", "Lower - Case - 酷狗音乐" } },
                QJsonObject { { "id", 3 }, { "pid", 104 }, { "class", "TXGuiFoundation" },
                    { "title", "TXMenuWindow" } },
                plugin_host } },
        { "tray",
            QJsonArray { QJsonObject { { "path", "C:\\Program Files\\MvBox\\MvBoxPlayer.exe" },
                { "tooltip", "歌名 演唱:歌手" } } } } };
    QVERIFY(m_program->set_desktop(desktop));
    QVERIFY(m_server.set_scenario(scenario({ { "6102", answer(kSignedIn) },
        { "6003", answer(QStringLiteral("err: ERROR_OK cmd: CMD_TN_GET")) } })));
    QVERIFY(m_program->start(m_server.base_url()));

    // The first cycles publish KuGou and MvBox; then the accompaniment tool starts, and only
    // the song it opens after that is asked for.
    QVERIFY(!wait_for_command(6008).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(
        of_command(m_log += m_server.take_requests(), 6003).size() >= 2, kotest::hang_guard_ms);
    desktop[QStringLiteral("processes")] = QJsonArray(desktop.value("processes").toArray())
        << QJsonObject { { "pid", 102 }, { "exe", "FanXingBanZou.exe" } };
    QVERIFY(m_program->set_desktop(desktop));
    // A cycle sees the tool running before it opens a song; nothing outside the program shows
    // that cycle, so the test gives it several.
    QTest::qWait(kotest::tonalis_watch_negative_ms);
    QVERIFY(append(log, gbk(QStringLiteral("10:05 OnOpened SongName:歌手 - 新歌.mp3\r\n"))));
    QTRY_VERIFY_WITH_TIMEOUT(
        of_command(m_log += m_server.take_requests(), 6003).size() >= 3, kotest::hang_guard_ms);
    // More cycles: nothing is asked again.
    QTest::qWait(kotest::tonalis_watch_negative_ms);
    m_log += m_server.take_requests();

    QMap<QString, QStringList> asked;
    for (const QJsonObject &request : of_command(m_log, 6003)) {
        const kodata::KoMusicKeynote keynote = envelope(request).tonal();
        asked[QString::fromStdString(keynote.music_process())]
            << QString::fromStdString(keynote.music_name()) + QLatin1Char('|')
                + QString::fromStdString(keynote.music_author());
    }
    QCOMPARE(asked.value("KuGou.exe"), QStringList({ "Song|Singer" }));
    QCOMPARE(asked.value("FanXingBanZou.exe"), QStringList({ "新歌|歌手" }));
    QCOMPARE(asked.value("MvBoxPlayer.exe"), QStringList({ "歌名 |歌手" }));
    QCOMPARE(asked.keys(), QStringList({ "FanXingBanZou.exe", "KuGou.exe", "MvBoxPlayer.exe" }));
    // The players' rows are drawn with style sheets that hold only properties Qt knows.
    QVERIFY2(!m_program->output().contains("Unknown property"), m_program->output().constData());
    // Automatic mode starts off: the plug-in window is found but never driven.
    for (const QJsonObject &line : m_program->journal())
        QVERIFY2(line.value("op").toString() != QLatin1String("post"),
            QJsonDocument(line).toJson().constData());
    QVERIFY(m_program->running());
}

void TestTonalisEndToEnd::notice_picture_is_fetched_plainly()
{
    ImageHttpServer pictures;
    QVERIFY(pictures.start());
    const QByteArray png
        = QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQD"
                                 "wAEhQGAhKmMIQAAAABJRU5ErkJggg==");
    pictures.serve("/notice.png", 200, png);
    const QString notices
        = QStringLiteral("err: ERROR_OK cmd: CMD_TN_GET_NOTICE_MSG tonal_notices { msg: \"text\" } "
                         "tonal_notices { img_url: \"%1\" }")
              .arg(pictures.url("/notice.png"));
    QVERIFY(m_server.set_scenario(
        scenario({ { "6102", signed_in_with_cookie() }, { "6008", answer(notices) } })));
    QVERIFY(m_program->start(m_server.base_url()));
    QVERIFY(!wait_for_command(6008).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(pictures.requests("/notice.png"), 1, kotest::hang_guard_ms);
    const QByteArray head = pictures.heads("/notice.png").first();
    QVERIFY2(head.startsWith("GET /notice.png "), head.constData());
    for (const char *header : { "Serial-Num", "Session-Id", "Cookie", "KoTonalis" })
        QVERIFY2(!head.contains(header), head.constData());

    const QDir folder(m_program->temp_dir() + QStringLiteral("/tonal"));
    QTRY_COMPARE(folder.entryList(QDir::Files).size(), 1);
    const QString name = folder.entryList(QDir::Files).first();
    QVERIFY2(
        QRegularExpression(
            QStringLiteral("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$"))
            .match(name)
            .hasMatch(),
        qPrintable(name));
    QFile saved(folder.filePath(name));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), png);
    QTest::qWait(kotest::negative_check_ms);
    QCOMPARE(pictures.requests("/notice.png"), 1);
}

// SIGTERM while a notice's picture is still coming: the program ends without waiting for the
// rest and leaves no part of it in its temporary folder.
void TestTonalisEndToEnd::quit_during_a_picture_download_leaves_no_file()
{
    // Plain HTTP: the program checks certificates, and cannot be told to trust the test's own.
    MisbehavingHttpServer pictures;
    QVERIFY2(pictures.start(MisbehavingHttpServer::Transport::Plain), qPrintable(pictures.error()));
    // A megabyte of no announced length, then nothing for as long as the connection stays: the
    // download is under way, well within the size limit.
    const qint64 part = 1024 * 1024;
    pictures.set_answer({ "HTTP/1.1 200 OK\r\nContent-Type: image/png", QByteArray(), part,
        MisbehavingHttpServer::Ending::Stall });
    const QString notices = QStringLiteral("err: ERROR_OK cmd: CMD_TN_GET_NOTICE_MSG "
                                           "tonal_notices { img_url: \"%1\" }")
                                .arg(pictures.url(QStringLiteral("/huge.png")).toString());
    QVERIFY(m_server.set_scenario(
        scenario({ { "6102", signed_in_with_cookie() }, { "6008", answer(notices) } })));
    QVERIFY(m_program->start(m_server.base_url()));
    QTRY_COMPARE_WITH_TIMEOUT(pictures.body_bytes_sent(), part, kotest::hang_guard_ms);

    QVERIFY(::kill(static_cast<pid_t>(m_program->pid()), SIGTERM) == 0);
    QVERIFY2(
        m_program->wait_for_exit_serving_events(kotest::hang_guard_ms), "the program did not end");
    QCOMPARE(m_program->exit_status(), QProcess::NormalExit);
    QCOMPARE(m_program->exit_code(), 128 + SIGTERM);
    const QDir folder(m_program->temp_dir() + QStringLiteral("/tonal"));
    QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(pictures.closed_by_client(), 1, kotest::hang_guard_ms);
}

// A notice picture within every bound of size whose decoding would take the better part of two
// minutes (a progressive JPEG whose first scan of AC coefficients repeats 150,000 times): once it
// is saved, SIGTERM ends the program at once, and the picture is refused.
void TestTonalisEndToEnd::quit_after_a_picture_of_many_scans_is_prompt()
{
    ImageHttpServer pictures;
    QVERIFY(pictures.start());
    const QByteArray jpeg = many_scan_jpeg(2048, 2048, 150000);
    QVERIFY2(jpeg.size() < 3 * 1024 * 1024, qPrintable(QString::number(jpeg.size())));
    pictures.serve("/notice.jpg", 200, jpeg);
    const QString notices = QStringLiteral("err: ERROR_OK cmd: CMD_TN_GET_NOTICE_MSG "
                                           "tonal_notices { img_url: \"%1\" }")
                                .arg(pictures.url("/notice.jpg"));
    QVERIFY(m_server.set_scenario(
        scenario({ { "6102", signed_in_with_cookie() }, { "6008", answer(notices) } })));
    QVERIFY(m_program->start(m_server.base_url()));

    // The picture is saved whole before it is looked into.
    const QDir folder(m_program->temp_dir() + QStringLiteral("/tonal"));
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QFileInfoList files = folder.entryInfoList(QDir::Files);
            return files.size() == 1 && files.first().size() == jpeg.size()
                && files.first().fileName().startsWith(QLatin1Char('{'))
                && files.first().fileName().endsWith(QLatin1Char('}'));
        },
        kotest::hang_guard_ms));
    QElapsedTimer since_signal;
    since_signal.start();
    QVERIFY(::kill(static_cast<pid_t>(m_program->pid()), SIGTERM) == 0);
    const bool ended = m_program->wait_for_exit_serving_events(quit_bound_ms);
    qInfo("the program ended %lld ms after SIGTERM", since_signal.elapsed());
    QVERIFY2(ended, "the program did not end in time");
    QCOMPARE(m_program->exit_status(), QProcess::NormalExit);
    QCOMPARE(m_program->exit_code(), 128 + SIGTERM);
    QVERIFY2(m_program->output().contains("notice picture refused: a JPEG of more than 256 scans"),
        m_program->output().constData());
}

void TestTonalisEndToEnd::login_window_is_the_one_window_under_x()
{
    if (!start_x())
        KO_REAL_PART_MISSING(QStringLiteral("Xvfb or xdotool: ") + m_display->error());
    QVERIFY(m_server.set_scenario(
        scenario({ { "6102", answer(QStringLiteral("err: ERROR_UNKNOW cmd: 6102")) } })));
    QVERIFY(m_program->start(m_server.base_url(), true, m_display->display()));
    QVERIFY(!wait_for_command(6102).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(
        visible_windows(m_display->display()).size(), 1, kotest::hang_guard_ms);
    const QRect shown
        = geometry(m_display->display(), visible_windows(m_display->display()).first());
    // The form's size; this machine's fonts may make the labels a few pixels taller.
    QCOMPARE(shown.width(), 311);
    QVERIFY2(shown.height() >= 498 && shown.height() <= 520,
        qPrintable(QString::number(shown.height())));
    QVERIFY(wait_for_command(6008, kotest::negative_check_ms).isEmpty());
    QCOMPARE(visible_windows(m_display->display()).size(), 1);
}

void TestTonalisEndToEnd::closing_the_main_window_ends_the_program_and_keeps_the_cookies()
{
    if (!start_x())
        KO_REAL_PART_MISSING(QStringLiteral("Xvfb or xdotool: ") + m_display->error());
    QVERIFY(m_server.set_scenario(scenario({ { "6102", signed_in_with_cookie() },
        { "6008", answer(QStringLiteral("err: ERROR_OK cmd: CMD_TN_GET_NOTICE_MSG")) } })));
    QVERIFY(m_program->start(m_server.base_url(), true, m_display->display()));
    QVERIFY(!wait_for_command(6008).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(
        visible_windows(m_display->display()).size(), 1, kotest::hang_guard_ms);
    const QString window = visible_windows(m_display->display()).first();
    const QRect shown = geometry(m_display->display(), window);
    QCOMPARE(shown.width(), 288);
    QVERIFY2(shown.height() >= 464 && shown.height() <= 520,
        qPrintable(QString::number(shown.height())));
    // Let a watcher cycle or two run on the worker thread first.
    QTest::qWait(2 * kotest::tonalis_watch_cycle_ms);

    // The close button: top right of the panel, inside the window's 10-pixel margin.
    const QPoint close_button = shown.topLeft() + QPoint(shown.width() - 10 - 6 - 8, 10 + 6 + 8);
    QVERIFY(xdotool(m_display->display(),
        { QStringLiteral("mousemove"), QString::number(close_button.x()),
            QString::number(close_button.y()), QStringLiteral("click"), QStringLiteral("1") }));
    QVERIFY2(m_program->wait_for_exit(kotest::hang_guard_ms), "the program did not end");
    QCOMPARE(m_program->exit_status(), QProcess::NormalExit);
    QCOMPARE(m_program->exit_code(), 0);
    QCOMPARE(
        peek_cookie(m_program->database(), QStringLiteral("Session-Id")), QStringLiteral("e2e"));
}

void TestTonalisEndToEnd::cookies_survive_a_store_locked_at_start()
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        KO_REAL_PART_MISSING(QStringLiteral("the sqlite3 command is not installed"));
    // The user signed in on an earlier run.
    const QString database = m_program->database();
    QVERIFY(QDir().mkpath(QFileInfo(database).path()));
    exec_sql(database, QString::fromLatin1(KoCookiesTable::create_statement));
    exec_sql(database,
        QStringLiteral("insert into cookies(cookie_key,cookie_val,cookie_domain,cookie_path,"
                       "cookie_expires) values ('Session-Id','earlier','127.0.0.1','/','%1')")
            .arg(QDateTime::currentDateTime().addDays(1).toString(Qt::TextDate)));
    // The answer sets a cookie of its own, so its save can be seen in the file.
    QJsonObject check = answer(QStringLiteral("err: ERROR_UNKNOW cmd: 6102"));
    check.insert(
        "headers", QJsonArray { QJsonArray { "Set-Cookie", "Answer=1; Path=/; Max-Age=86400" } });
    check.insert("delay_ms", 1500);
    QVERIFY(m_server.set_scenario(scenario({ { "6102", check } })));

    // Another program holds the file while Tonalis starts and reads its cookies.
    ExclusiveLockProcess lock;
    QVERIFY2(lock.lock(database), qPrintable(lock.error()));
    QVERIFY(m_program->start(m_server.base_url()));
    const QJsonObject first = wait_for_command(6102);
    QVERIFY(!first.isEmpty());
    // The jar could not read the stored cookie.
    QCOMPARE(StandInServer::header(first, "Cookie"), QString());
    QVERIFY(lock.release());

    // The answer arrives after the lock went, and its cookies are saved.
    QTRY_COMPARE_WITH_TIMEOUT(peek_cookie(database, QStringLiteral("Answer")), QStringLiteral("1"),
        kotest::hang_guard_ms);
    QTRY_COMPARE_WITH_TIMEOUT(peek_cookie(database, QStringLiteral("Session-Id")),
        QStringLiteral("earlier"), kotest::hang_guard_ms);
    QVERIFY(m_program->running());
}

void TestTonalisEndToEnd::signal_quits_and_shows_the_hidden_host_data()
{
    QTest::addColumn<int>("signal_number");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// "隐藏插件" hides the user's host program; a signal (a desktop logging out, Ctrl+C) must end
// Tonalis through its quit path, which shows the host again.
void TestTonalisEndToEnd::signal_quits_and_shows_the_hidden_host()
{
    QFETCH(int, signal_number);
    if (!start_x())
        KO_REAL_PART_MISSING(QStringLiteral("Xvfb or xdotool: ") + m_display->error());
    const int host = 2;
    QVERIFY(m_program->set_desktop(QJsonObject {
        { "processes", QJsonArray { QJsonObject { { "pid", 4200 }, { "exe", "LiveHost.exe" } } } },
        { "windows",
            QJsonArray { QJsonObject { { "id", host }, { "pid", 4200 },
                { "class", "LiveHostWindow" }, { "title", "Live Host" },
                { "children",
                    QJsonArray { QJsonObject {
                        { "id", 3 }, { "class", "ATEvoPluginWndClass" } } } } } } } }));
    QVERIFY(m_server.set_scenario(scenario({ { "6102", signed_in_with_cookie() },
        { "6008", answer(QStringLiteral("err: ERROR_OK cmd: CMD_TN_GET_NOTICE_MSG")) } })));
    QVERIFY(m_program->start(m_server.base_url(), true, m_display->display()));
    QVERIFY(!wait_for_command(6008).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(
        visible_windows(m_display->display()).size(), 1, kotest::hang_guard_ms);
    const QRect shown
        = geometry(m_display->display(), visible_windows(m_display->display()).first());

    // The host's last show call: -1 while there is none.
    auto host_shown_with = [&] {
        int command = -1;
        for (const QJsonObject &line : m_program->journal()) {
            if (line.value("op").toString() == QLatin1String("show")
                && line.value("window").toInt() == host)
                command = line.value("cmd").toInt();
        }
        return command;
    };
    // "隐藏插件", right in the strip at the panel's bottom; it can be ticked once the watcher
    // has found the plug-in. A click that ticked it is given several of the program's cycles to
    // show, so that a slow answer is not clicked away again.
    const QPoint hide_box
        = shown.topLeft() + QPoint(shown.width() - 10 - 40, shown.height() - 10 - 25);
    for (int attempt = 0; attempt < 24 && host_shown_with() != 0; ++attempt) {
        QVERIFY(xdotool(m_display->display(),
            { QStringLiteral("mousemove"), QString::number(hide_box.x()),
                QString::number(hide_box.y()), QStringLiteral("click"), QStringLiteral("1") }));
        (void)QTest::qWaitFor([&] { return host_shown_with() == 0; }, kotest::negative_check_ms);
    }
    QCOMPARE(host_shown_with(), 0); // SW_HIDE

    QVERIFY(::kill(static_cast<pid_t>(m_program->pid()), signal_number) == 0);
    QVERIFY2(m_program->wait_for_exit(kotest::hang_guard_ms), "the program did not end");
    QCOMPARE(m_program->exit_status(), QProcess::NormalExit);
    QCOMPARE(m_program->exit_code(), 128 + signal_number);
    QCOMPARE(host_shown_with(), 9); // SW_RESTORE
}

QTEST_GUILESS_MAIN(TestTonalisEndToEnd)
#include "tst_tonalis_e2e.moc"
