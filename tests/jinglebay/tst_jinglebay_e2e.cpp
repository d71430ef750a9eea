// The real program under a virtual X display, against the stand-in server, with a fake `node`
// first on PATH and PulseAudio null sinks as its devices: the first and a second start, the menu
// replies and what they do to the stored favourites, the tray, and quitting while an effect plays.
#include "AudioTestEnvironment.h"
#include "AudioTestFiles.h"
#include "EffectMenu.h"
#include "JinglebayRun.h"
#include "KoFileDigest.h"
#include "QAnchorSigBus.h"
#include "QEffectPlayer.h"
#include "RealPartRequired.h"
#include "StandInServer.h"
#include "TestWaits.h"
#include "XvfbDisplay.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

using jbtest::audible;
using jbtest::ctrl_shift_alt;
using jbtest::Favourite;
using jbtest::JinglebayProcess;
using jbtest::x_ctrl_shift_alt;

namespace {

// The Windows virtual-key code of F3.
constexpr int vk_f3 = 114;

// The tray: trayer in the bottom right corner of the 1280 x 1024 screen, one icon in it.
const QPoint tray_icon(1268, 1012);

// The main window's buttons, from its top right corner: the transparent rim of 10 pixels, then
// the guide bar's margins around its 16 x 16 buttons.
QPoint close_button(const QRect &window)
{
    return window.topRight() + QPoint(-23, 24);
}

QPoint minimise_button(const QRect &window)
{
    return window.topRight() + QPoint(-45, 24);
}

// The tray menu: a visible window of the program, taller than the tray icon and lower than
// the main window and its boxes.
QRect tray_menu(const JinglebayProcess &run)
{
    QByteArray out;
    jbtest::xdotool({ "search", "--onlyvisible", "--pid", QString::number(run.pid()) }, &out);
    for (const QString &id : QString::fromLatin1(out).split('\n', Qt::SkipEmptyParts)) {
        const QRect geometry = jbtest::window_geometry(id);
        if (geometry.height() > 30 && geometry.height() < 100)
            return geometry;
    }
    return QRect();
}

} // namespace

class tst_jinglebay_e2e : public QObject {
    Q_OBJECT

    jbtest::JinglebayDesk m_desk;
    XvfbDisplay &m_xvfb = m_desk.display();
    audiotest::PulseTestServer &m_pulse = m_desk.pulse();
    StandInServer m_server;
    QProcess m_trayer;
    QString m_tone;
    QString m_long;
    QString m_missing;
    QJsonObject m_scenario;

    bool start_window(JinglebayProcess &run);
    bool wait_until_hidden(JinglebayProcess &run);
    // Chooses an entry of the tray menu by its place: 1 "关于", 2 "退出".
    void choose_tray_entry(const JinglebayProcess &run, int place);

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void first_start_and_a_second_one();
    void ok_reply_drops_favourites_the_menu_lacks();
    void failed_request_shows_a_box_and_keeps_favourites();
    void tray_hides_and_shows_the_window();
    void about_box_while_hidden_keeps_running();
    void quits_while_an_effect_plays_data();
    void quits_while_an_effect_plays();
};

void tst_jinglebay_e2e::initTestCase()
{
    if (!m_desk.start_real_parts())
        KO_REAL_PART_MISSING(m_desk.error());
    QVERIFY2(m_desk.set_up(), qPrintable(m_desk.error()));
    QAnchorSigBus::instance();

    m_tone = m_desk.effect_path("tones/a.mp3");
    m_long = m_desk.effect_path("long.mp3");
    QVERIFY(audiotest::make_tone(m_tone, 440, 1.0));
    QVERIFY(audiotest::make_tone(m_long, 660, 12.0));
    m_missing = QString(32, 'f');
    m_scenario = jbtest::menu_scenario({ { "tones",
        { { "a", file_md5(m_tone), "tones" }, { "long", file_md5(m_long), "tones" } } } });
    QVERIFY2(m_server.start(m_scenario), qPrintable(m_server.error()));

    m_trayer.start("trayer",
        { "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "24",
            "--heighttype", "pixel", "--height", "24", "--transparent", "false" });
    if (!m_trayer.waitForStarted())
        KO_REAL_PART_MISSING(QStringLiteral("trayer does not start"));
    QTRY_VERIFY_WITH_TIMEOUT(!jbtest::visible_windows("panel").isEmpty(), kotest::hang_guard_ms);
}

void tst_jinglebay_e2e::cleanupTestCase()
{
    audiotest::run_exit_path();
    if (m_trayer.state() != QProcess::NotRunning) {
        m_trayer.terminate();
        m_trayer.waitForFinished(5000);
    }
}

void tst_jinglebay_e2e::init()
{
    m_desk.fresh_appdata();
    if (!m_server.is_running())
        QVERIFY2(m_server.start(m_scenario), qPrintable(m_server.error()));
    m_server.take_requests();
}

bool tst_jinglebay_e2e::start_window(JinglebayProcess &run)
{
    return run.start_with_window(m_desk, m_server.base_url());
}

bool tst_jinglebay_e2e::wait_until_hidden(JinglebayProcess &run)
{
    return QTest::qWaitFor([&] { return run.wait_for_window(0).isEmpty(); }, kotest::hang_guard_ms);
}

void tst_jinglebay_e2e::choose_tray_entry(const JinglebayProcess &run, int place)
{
    // The first right press after the start may open and close the menu at once (its first
    // showing outlasts the press); press again until it stays, each press given several of the
    // program's cycles, so that a menu slow to come is not pressed away.
    QRect menu;
    for (int attempt = 0; attempt < 5 && !menu.isValid(); ++attempt) {
        QVERIFY(jbtest::click_at(tray_icon, 3));
        (void)QTest::qWaitFor(
            [&] { return (menu = tray_menu(run)).isValid(); }, kotest::negative_check_ms);
    }
    QVERIFY2(menu.isValid(), "the tray menu does not open");
    // Two entries of equal height.
    const int entry = menu.height() / 2;
    QVERIFY(jbtest::click_at(QPoint(menu.center().x(), menu.top() + entry * place - entry / 2)));
}

void tst_jinglebay_e2e::first_start_and_a_second_one()
{
    JinglebayProcess first;
    QVERIFY(start_window(first));
    QVERIFY(m_server.wait_for_requests(1));
    const QString first_device = QEffectPlayer::instance()->devices().value(0)->name();
    QTRY_COMPARE_WITH_TIMEOUT(
        m_desk.setting("shortcut_enable"), QStringLiteral("1"), kotest::hang_guard_ms);
    QTRY_COMPARE_WITH_TIMEOUT(
        m_desk.setting("current_device_enable"), first_device, kotest::hang_guard_ms);
    QTRY_COMPARE_WITH_TIMEOUT(m_desk.tables(),
        QStringList({ "local_audio_info", "local_common_audio", "local_common_config" }),
        kotest::hang_guard_ms);
    const QList<QJsonObject> requests = m_server.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0]["cmd"].toInt(), 7002);
    QCOMPARE(requests[0]["body_hex"].toString().size(), 2 * 26);
    QTRY_COMPARE(m_desk.node_calls(), QStringList { m_desk.work_dir() + "|start.js" });

    JinglebayProcess second;
    QVERIFY(second.start(m_desk, m_server.base_url()));
    int code = -1;
    QVERIFY2(second.wait_for_exit(kotest::hang_guard_ms, &code), "a second start keeps running");
    QCOMPARE(code, 0);
    QCOMPARE(m_server.requests().size(), 1);
    QCOMPARE(m_desk.node_calls().size(), 1);
    QVERIFY(first.is_running());
}

void tst_jinglebay_e2e::ok_reply_drops_favourites_the_menu_lacks()
{
    m_desk.seed({}, { Favourite { file_md5(m_tone) }, Favourite { m_missing } });
    JinglebayProcess run;
    QVERIFY(start_window(run));
    QVERIFY(m_server.wait_for_requests(1));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_desk.favourites(), QStringList { file_md5(m_tone) }, kotest::hang_guard_ms);
}

void tst_jinglebay_e2e::failed_request_shows_a_box_and_keeps_favourites()
{
    const QStringList favourites { file_md5(m_tone), m_missing };
    m_desk.seed({}, { Favourite { favourites[0] }, Favourite { favourites[1] } });
    // The fixture keeps the port: connections to it are refused.
    QVERIFY(m_server.stop());
    QElapsedTimer clock; // runs from before the box can come
    clock.start();
    JinglebayProcess run;
    QVERIFY(start_window(run));
    // The box stays about two seconds. A look at the windows takes its time, the more so on a
    // busy machine, so the time it was up is bounded by the looks around its showing and hiding:
    // it came after the start of the last look that did not find it and went before the end of
    // the first look that no longer did. A box that went at once has a short bound; a slow look
    // only widens it.
    const auto look_until = [&](bool shown, qint64 *last_other_start, qint64 *end) {
        for (;;) {
            const qint64 start = clock.elapsed();
            const bool seen = !jbtest::visible_windows("^QWarningWidget$").isEmpty();
            if (seen == shown) {
                *end = clock.elapsed();
                return true;
            }
            *last_other_start = start;
            if (clock.elapsed() > kotest::hang_guard_ms)
                return false;
            QTest::qWait(10);
        }
    };
    qint64 before_shown = 0, seen_shown = 0, unused = 0, seen_gone = 0;
    QVERIFY2(look_until(true, &before_shown, &seen_shown), "no box");
    QVERIFY2(look_until(false, &unused, &seen_gone), "the box stays");
    const qint64 longest_up = seen_gone - before_shown;
    QVERIFY2(longest_up > 1000, qPrintable(QStringLiteral("up %1 ms at most").arg(longest_up)));
    QVERIFY(run.is_running());
    QTRY_COMPARE_WITH_TIMEOUT(m_desk.favourites(), favourites, kotest::hang_guard_ms);
}

void tst_jinglebay_e2e::tray_hides_and_shows_the_window()
{
    JinglebayProcess run;
    QVERIFY(start_window(run));
    const QRect window = jbtest::window_geometry(run.wait_for_window());
    QVERIFY(jbtest::click_at(minimise_button(window)));
    QVERIFY2(wait_until_hidden(run), "the minimise button does not hide the window");
    QVERIFY(jbtest::click_at(tray_icon));
    QVERIFY2(!run.wait_for_window(kotest::hang_guard_ms).isEmpty(),
        "the tray icon does not bring it back");
}

void tst_jinglebay_e2e::about_box_while_hidden_keeps_running()
{
    JinglebayProcess run;
    QVERIFY(start_window(run));
    const QRect window = jbtest::window_geometry(run.wait_for_window());
    QVERIFY(jbtest::click_at(minimise_button(window)));
    QVERIFY(wait_until_hidden(run));

    choose_tray_entry(run, 1);
    QStringList boxes;
    QTRY_VERIFY_WITH_TIMEOUT(
        !(boxes = jbtest::visible_windows("^QWarningWidget$")).isEmpty(), kotest::hang_guard_ms);
    const QRect box = jbtest::window_geometry(boxes.first());
    // "确 定" is the box's only button, at its bottom right.
    QVERIFY(jbtest::click_at(box.bottomRight() + QPoint(-10 - 47, -6 - 16)));
    QTRY_VERIFY_WITH_TIMEOUT(
        jbtest::visible_windows("^QWarningWidget$").isEmpty(), kotest::hang_guard_ms);
    // Closing the last window shown must not end the program.
    QTest::qWait(kotest::negative_check_ms);
    QVERIFY(run.is_running());
}

void tst_jinglebay_e2e::quits_while_an_effect_plays_data()
{
    QTest::addColumn<bool>("by_tray");
    QTest::newRow("close button") << false;
    QTest::newRow("tray quit") << true;
}

void tst_jinglebay_e2e::quits_while_an_effect_plays()
{
    QFETCH(bool, by_tray);
    m_desk.seed({}, { Favourite { file_md5(m_long), ctrl_shift_alt, vk_f3 } });
    JinglebayProcess run;
    QVERIFY(start_window(run));
    QTRY_VERIFY_WITH_TIMEOUT(
        jbtest::key_grabbed_elsewhere("F3", x_ctrl_shift_alt), kotest::hang_guard_ms);
    QVERIFY(m_pulse.start_recording("jb_a"));
    QVERIFY(m_xvfb.send_keys({ "ctrl+shift+alt+F3" }));
    QTRY_VERIFY_WITH_TIMEOUT(
        audiotest::rms(m_pulse.recorded("jb_a")) > audible / 4, kotest::hang_guard_ms);
    m_pulse.stop_recording("jb_a");

    if (by_tray) {
        choose_tray_entry(run, 2);
    } else {
        const QRect window = jbtest::window_geometry(run.wait_for_window());
        QVERIFY(jbtest::click_at(close_button(window)));
    }
    int code = -1;
    QVERIFY2(run.wait_for_exit(kotest::hang_guard_ms, &code), "the program does not end");
    QCOMPARE(code, 0);
    QVERIFY(m_desk.nodes_running());
}

QTEST_MAIN(tst_jinglebay_e2e)
#include "tst_jinglebay_e2e.moc"
