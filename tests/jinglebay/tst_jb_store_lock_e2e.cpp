// The real program beside another program that holds its store (sqlite3 in BEGIN EXCLUSIVE):
// held from before the start, the user's settings and favourites come through unchanged and
// are shown once the lock goes; held at the quit, a change not yet written is either written
// (the quit waits, with a box) or reported on standard error (a signal).
#include "AudioTestEnvironment.h"
#include "AudioTestFiles.h"
#include "EffectMenu.h"
#include "JinglebayRun.h"
#include "KoFileDigest.h"
#include "KoStoreWrites.h"
#include "QAnchorSigBus.h"
#include "StandInServer.h"
#include "StoreTestSupport.h"
#include "TestWaits.h"

#include <QTest>

#include <csignal>

using jbtest::ctrl_shift_alt;
using jbtest::Favourite;
using jbtest::JinglebayProcess;
using jbtest::x_ctrl_shift_alt;

namespace {

// The Windows virtual-key code of F3.
constexpr int vk_f3 = 114;
// The lock of the report: 1.5 s from before the start.
constexpr int start_lock_ms = 1500;
// Retry rounds of the program's kept writes to let pass in a "nothing changes" check.
constexpr int settle_rounds = 3;

// The volume slider's groove, left of the handle that stands at 100, from the main window's
// bottom left corner; a click there moves the slider one page down.
QPoint volume_groove(const QRect &window)
{
    return window.bottomLeft() + QPoint(130, -31);
}

// A point of the slider's handle while it stands at 100, below the groove, and its colour.
QPoint volume_handle_at_100(const QRect &window)
{
    return window.bottomLeft() + QPoint(185, -27);
}
const QColor handle_colour(0x1e, 0xce, 0x9a);

QPoint close_button(const QRect &window)
{
    return window.topRight() + QPoint(-23, 24);
}

// The windows of the run other than its main window.
QStringList other_windows(const JinglebayProcess &run, const QString &main_window)
{
    QByteArray out;
    jbtest::xdotool({ "search", "--onlyvisible", "--pid", QString::number(run.pid()) }, &out);
    QStringList ids = QString::fromLatin1(out).split('\n', Qt::SkipEmptyParts);
    ids.removeAll(main_window);
    return ids;
}

} // namespace

class tst_jb_store_lock_e2e : public QObject {
    Q_OBJECT

    jbtest::JinglebayDesk m_desk;
    StandInServer m_server;
    QString m_tone;

private slots:
    void initTestCase();
    void init();
    void lock_at_start_keeps_the_settings();
    void quit_under_a_lock_data();
    void quit_under_a_lock();
};

void tst_jb_store_lock_e2e::initTestCase()
{
    if (!m_desk.start_real_parts())
        KO_REAL_PART_MISSING(m_desk.error());
    QVERIFY2(m_desk.set_up(), qPrintable(m_desk.error()));
    QAnchorSigBus::instance();
    m_tone = m_desk.effect_path("tones/a.mp3");
    QVERIFY(audiotest::make_tone(m_tone, 440, 1.0));
    QVERIFY2(m_server.start(
                 jbtest::menu_scenario({ { "tones", { { "a", file_md5(m_tone), "tones" } } } })),
        qPrintable(m_server.error()));
}

void tst_jb_store_lock_e2e::init()
{
    m_desk.fresh_appdata();
    m_server.take_requests();
}

void tst_jb_store_lock_e2e::lock_at_start_keeps_the_settings()
{
    // The user's choices from earlier runs: shortcuts on, the second device, volume 40, and a
    // favourite with Ctrl+Shift+Alt+F3.
    const QMap<QString, QString> stored { { "shortcut_enable", "1" },
        { "current_device_enable", "jb_b" }, { "player_volume", "40" } };
    m_desk.seed(stored, { Favourite { file_md5(m_tone), ctrl_shift_alt, vk_f3 } });

    ExclusiveLockProcess lock;
    KO_HOLD_STORE(lock, lock, m_desk.database_path());
    JinglebayProcess run;
    QVERIFY(run.start_with_window(m_desk, m_server.base_url()));
    // The menu arrives and is handled while the store is still held.
    QVERIFY(m_server.wait_for_requests(1));
    QTest::qWait(start_lock_ms);
    QVERIFY(run.output().contains(QStringLiteral("database is locked")));
    QVERIFY(!jbtest::key_grabbed_elsewhere("F3", x_ctrl_shift_alt));
    QVERIFY(lock.release());

    // Whatever the program kept for later lands within a retry round of the lock's end.
    QTest::qWait(settle_rounds * KoStoreWrites::retry_interval_ms);
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        QCOMPARE(m_desk.setting(it.key()), it.value());
    QCOMPARE(m_desk.favourites(), QStringList { file_md5(m_tone) });
    // Once readable, the favourite is shown and its shortcut is on.
    QTRY_VERIFY_WITH_TIMEOUT(
        jbtest::key_grabbed_elsewhere("F3", x_ctrl_shift_alt), kotest::hang_guard_ms);
    QVERIFY(run.is_running());
}

void tst_jb_store_lock_e2e::quit_under_a_lock_data()
{
    QTest::addColumn<bool>("by_signal");
    QTest::newRow("SIGTERM") << true;
    QTest::newRow("close button") << false;
}

void tst_jb_store_lock_e2e::quit_under_a_lock()
{
    QFETCH(bool, by_signal);
    JinglebayProcess run;
    QVERIFY(run.start_with_window(m_desk, m_server.base_url()));
    QVERIFY(m_server.wait_for_requests(1));
    // The start-up's own writes are in. A poll can meet the file half rewritten by a later
    // write and read nothing for a moment, so the first read that shows the value counts.
    bool written = false;
    QTRY_VERIFY_WITH_TIMEOUT(
        written = written || m_desk.setting("shortcut_enable") == QStringLiteral("1"),
        kotest::hang_guard_ms);
    const QString window = run.wait_for_window();
    const QRect shown = jbtest::window_geometry(window);

    ExclusiveLockProcess lock;
    KO_HOLD_STORE(lock, lock, m_desk.database_path());
    QCOMPARE(jbtest::screen_pixel(volume_handle_at_100(shown)), handle_colour);
    QVERIFY(jbtest::click_at(volume_groove(shown)));
    // The slider moved: the change went to the store, which keeps it.
    QTRY_VERIFY_WITH_TIMEOUT(
        jbtest::screen_pixel(volume_handle_at_100(shown)) != handle_colour, kotest::hang_guard_ms);

    int code = -1;
    if (by_signal) {
        QVERIFY(::kill(static_cast<pid_t>(run.pid()), SIGTERM) == 0);
        QVERIFY2(run.wait_for_exit(kotest::hang_guard_ms, &code), "the program does not end");
        QCOMPARE(code, 128 + SIGTERM);
        const QString output = run.output();
        QVERIFY2(output.contains(QStringLiteral("stayed locked; 1 change(s) not written")),
            qPrintable(output));
        QVERIFY(lock.release());
        QCOMPARE(m_desk.setting("player_volume"), QString());
        return;
    }
    QVERIFY(jbtest::click_at(close_button(shown)));
    // The quit waits for the store, and says so.
    QTRY_VERIFY_WITH_TIMEOUT(
        !run.is_running() || !other_windows(run, window).isEmpty(), kotest::hang_guard_ms);
    if (!run.is_running()) {
        (void)run.wait_for_exit(0, &code);
        QFAIL(qPrintable(QStringLiteral("ended with %1 and no box: %2").arg(code).arg(run.output())));
    }
    QVERIFY(lock.release());
    QVERIFY2(run.wait_for_exit(kotest::hang_guard_ms, &code), "the program does not end");
    QCOMPARE(code, 0);
    const QString volume = m_desk.setting("player_volume");
    QVERIFY2(!volume.isEmpty() && volume != QStringLiteral("100"), qPrintable(volume));
    QVERIFY2(!run.output().contains(QStringLiteral("not written")), qPrintable(run.output()));
}

QTEST_MAIN(tst_jb_store_lock_e2e)
#include "tst_jb_store_lock_e2e.moc"
