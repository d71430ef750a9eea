// The real program under a window manager with no sound device: the mouse button goes down on
// the board and the window manager's key switches desktop before it comes up, so the release
// goes elsewhere and the program never gets it. A failure found afterwards (a favourite's key
// with no device to play on) still shows its box at once, not at the user's next click.
#include "AudioTestFiles.h"
#include "EffectMenu.h"
#include "JinglebayRun.h"
#include "KoFileDigest.h"
#include "ManagedDesktop.h"
#include "RealPartRequired.h"
#include "StandInServer.h"
#include "TestWaits.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The favourite's key: Ctrl+Shift+Alt+F3 (F3's Windows virtual-key code is 114).
constexpr int vk_f3 = 114;

bool failure_box_shown()
{
    return !jbtest::visible_windows("^QWarningWidget$").isEmpty();
}

} // namespace

class tst_jb_lost_release_e2e : public QObject {
    Q_OBJECT

    jbtest::JinglebayDesk m_desk;
    StandInServer m_server;
    QTemporaryDir m_no_sound_server;
    QString m_tone;

private slots:
    void initTestCase();
    void failure_after_a_lost_release_is_told_at_once();
};

void tst_jb_lost_release_e2e::initTestCase()
{
    // The display alone: no sound server, so the program finds no device.
    if (!m_desk.display().start())
        KO_REAL_PART_MISSING(QStringLiteral("Xvfb does not start: ") + m_desk.display().error());
    m_desk.display().use_as_default();
    QVERIFY(m_no_sound_server.isValid());
    qputenv("PULSE_SERVER",
        "unix:" + QFile::encodeName(m_no_sound_server.filePath(QStringLiteral("none"))));
    QVERIFY2(m_desk.set_up(), qPrintable(m_desk.error()));
    m_tone = m_desk.effect_path("tones/a.mp3");
    QVERIFY(audiotest::make_tone(m_tone, 440, 1.0));
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    QVERIFY(m_server.set_scenario(
        jbtest::menu_scenario({ { "tones", { { "a", file_md5(m_tone), "tones" } } } })));
}

void tst_jb_lost_release_e2e::failure_after_a_lost_release_is_told_at_once()
{
    ManagedDesktop desktop(m_desk.display().display());
    if (!desktop.start_window_manager())
        KO_REAL_PART_MISSING(desktop.error());
    m_desk.seed({ { "shortcut_enable", "1" } },
        { jbtest::Favourite { file_md5(m_tone), jbtest::ctrl_shift_alt, vk_f3 } });
    jbtest::JinglebayProcess run;
    QVERIFY(run.start_with_window(m_desk, m_server.base_url()));
    const QString window = run.wait_for_window();
    QTRY_VERIFY_WITH_TIMEOUT(
        jbtest::key_grabbed_elsewhere("F3", jbtest::x_ctrl_shift_alt), kotest::hang_guard_ms);
    QCOMPARE(desktop.current_desktop(), 0);

    // Down on the board, in the "常用" page's empty cells, where a press does nothing.
    const QRect board = jbtest::window_geometry(window);
    QVERIFY(board.isValid());
    const QPoint blank = board.topLeft() + QPoint(board.width() * 3 / 4, board.height() * 2 / 3);
    QVERIFY(jbtest::xdotool({ "mousemove", "--sync", QString::number(blank.x()),
        QString::number(blank.y()), "mousedown", "1" }));
    // The window manager's key takes the window away; the release goes to the desktop.
    QVERIFY(m_desk.display().send_keys({ "ctrl+alt+Right" }));
    QTRY_COMPARE_WITH_TIMEOUT(desktop.current_desktop(), 1, kotest::hang_guard_ms);
    QTRY_VERIFY_WITH_TIMEOUT(
        jbtest::visible_windows("柯朵坊麦台精灵").isEmpty(), kotest::hang_guard_ms);
    QVERIFY(jbtest::xdotool({ "mouseup", "1" }));
    QVERIFY(m_desk.display().send_keys({ "ctrl+alt+Left" }));
    QTRY_COMPARE_WITH_TIMEOUT(desktop.current_desktop(), 0, kotest::hang_guard_ms);
    QTRY_VERIFY_WITH_TIMEOUT(
        !jbtest::visible_windows("柯朵坊麦台精灵").isEmpty(), kotest::hang_guard_ms);
    QVERIFY(!failure_box_shown());

    // The favourite's key: nothing to play on, and the box says so.
    QVERIFY(m_desk.display().send_keys({ "ctrl+shift+alt+F3" }));
    QElapsedTimer told;
    told.start();
    QTRY_VERIFY_WITH_TIMEOUT(failure_box_shown(), kotest::hang_guard_ms);
    qInfo("the box showed %lld ms after the key", told.elapsed());
    QVERIFY(run.is_running());
}

QTEST_MAIN(tst_jb_lost_release_e2e)
#include "tst_jb_lost_release_e2e.moc"
