// The real program under a virtual X display plays favourites on their system-wide shortcuts
// through PulseAudio null sinks, recorded with parec: on the chosen device at the stored volume,
// not at all while shortcuts are off, on after files it cannot play, and a quit that never waits
// for a frozen sound server.
#include "AudioTestEnvironment.h"
#include "AudioTestFiles.h"
#include "EffectMenu.h"
#include "JinglebayRun.h"
#include "KeyboardLayoutSwitch.h"
#include "KoFileDigest.h"
#include "RealPartRequired.h"
#include "StandInServer.h"
#include "TestWaits.h"
#include "XvfbDisplay.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <signal.h>

using jbtest::audible;
using jbtest::ctrl_shift_alt;
using jbtest::Favourite;
using jbtest::JinglebayProcess;
using jbtest::x_ctrl_shift_alt;

namespace {

constexpr int record_rate = 48000;
constexpr int vk_f1 = 112;

struct Heard {
    QVector<float> a;
    QVector<float> b;
};

} // namespace

class tst_jinglebay_sound : public QObject {
    Q_OBJECT

    jbtest::JinglebayDesk m_desk;
    XvfbDisplay &m_xvfb = m_desk.display();
    audiotest::PulseTestServer &m_pulse = m_desk.pulse();
    StandInServer m_server;
    QString m_tone;
    QString m_good;
    QString m_corrupt;
    QString m_empty;
    QString m_long;

    // Starts the program and waits until it holds the key of F-key n with Ctrl+Shift+Alt.
    bool start_with_key(JinglebayProcess &run, int n);
    // Presses a key and records both sinks until the sound on `sink` has ended, or for two
    // seconds when nothing is expected.
    Heard press_and_record(const QString &keys, const QString &sink);

private slots:
    void initTestCase();
    void init();
    void shortcut_plays_on_the_chosen_device_at_the_volume();
    void shortcuts_off_play_nothing();
    void files_that_cannot_play_leave_it_running();
    void quit_with_the_sound_server_frozen();
    void shortcut_follows_a_layout_change_data();
    void shortcut_follows_a_layout_change();
};

void tst_jinglebay_sound::initTestCase()
{
    if (!m_desk.start_real_parts())
        KO_REAL_PART_MISSING(m_desk.error());
    QVERIFY2(m_desk.set_up(), qPrintable(m_desk.error()));

    m_tone = m_desk.effect_path("a.mp3");
    m_good = m_desk.effect_path("good/good.mp3");
    m_corrupt = m_desk.effect_path("bad/corrupt.mp3");
    m_empty = m_desk.effect_path("bad/empty.mp3");
    m_long = m_desk.effect_path("long.mp3");
    QVERIFY(audiotest::make_tone(m_tone, 440, 1.0));
    QVERIFY(audiotest::make_tone(m_long, 330, 20.0));
    QVERIFY(audiotest::make_tone(m_good, 550, 1.0));
    QVERIFY(audiotest::make_corrupt_copy(m_tone, m_corrupt));
    QFile empty(m_empty);
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    QVERIFY2(m_server.start(jbtest::menu_scenario({ { "sounds",
                 { { "a", file_md5(m_tone), "sounds" }, { "good", file_md5(m_good), "sounds" },
                     { "corrupt", file_md5(m_corrupt), "sounds" },
                     { "empty", file_md5(m_empty), "sounds" },
                     { "long", file_md5(m_long), "sounds" } } } })),
        qPrintable(m_server.error()));
}

void tst_jinglebay_sound::init()
{
    m_desk.fresh_appdata();
}

bool tst_jinglebay_sound::start_with_key(JinglebayProcess &run, int n)
{
    if (!run.start_with_window(m_desk, m_server.base_url()))
        return false;
    const QByteArray key = "F" + QByteArray::number(n);
    return QTest::qWaitFor(
        [&] { return jbtest::key_grabbed_elsewhere(key.constData(), x_ctrl_shift_alt); },
        kotest::hang_guard_ms);
}

Heard tst_jinglebay_sound::press_and_record(const QString &keys, const QString &sink)
{
    Heard heard;
    if (!m_pulse.start_recording("jb_a") || !m_pulse.start_recording("jb_b")
        || !m_xvfb.send_keys({ keys }))
        return heard;
    if (sink.isEmpty()) {
        QTest::qWait(kotest::negative_check_ms);
    } else {
        // Done once a fifth of a second of silence follows the sound.
        (void)QTest::qWaitFor(
            [&] {
                return audiotest::silence_after_sound(m_pulse.recorded(sink)) > record_rate / 5;
            },
            kotest::hang_guard_ms);
    }
    heard.a = m_pulse.stop_recording("jb_a");
    heard.b = m_pulse.stop_recording("jb_b");
    return heard;
}

// One run on the default device at full volume, one on jb_b at half: the level halves and only
// the chosen sink hears it.
void tst_jinglebay_sound::shortcut_plays_on_the_chosen_device_at_the_volume()
{
    const Favourite a { file_md5(m_tone), ctrl_shift_alt, vk_f1 };
    m_desk.seed({}, { a });
    double full = 0;
    {
        JinglebayProcess run;
        QVERIFY(start_with_key(run, 1));
        const Heard heard = press_and_record("ctrl+shift+alt+F1", "jb_a");
        full = audiotest::rms(audiotest::sounding_part(heard.a));
        QVERIFY2(full > audible, qPrintable(QString::number(full)));
        QCOMPARE(audiotest::peak(heard.b), 0.0f);
    }

    m_desk.fresh_appdata();
    m_desk.seed({ { "current_device_enable", "jb_b" }, { "player_volume", "50" } }, { a });
    JinglebayProcess run;
    QVERIFY(start_with_key(run, 1));
    const Heard heard = press_and_record("ctrl+shift+alt+F1", "jb_b");
    const double half = audiotest::rms(audiotest::sounding_part(heard.b));
    QVERIFY2(std::abs(half / full - 0.5) < 0.1,
        qPrintable(QStringLiteral("%1 at 50 against %2 at 100").arg(half).arg(full)));
    QCOMPARE(audiotest::peak(heard.a), 0.0f);
}

void tst_jinglebay_sound::shortcuts_off_play_nothing()
{
    // A second favourite the menu lacks: the reply drops it from the store, which shows that
    // the reply was handled (the keys are set up from it).
    const QString lacking(32, 'f');
    m_desk.seed({ { "shortcut_enable", "0" } },
        { { file_md5(m_tone), ctrl_shift_alt, vk_f1 }, { lacking, ctrl_shift_alt, vk_f1 + 1 } });
    m_server.take_requests();
    JinglebayProcess run;
    QVERIFY(run.start_with_window(m_desk, m_server.base_url()));
    QVERIFY(m_server.wait_for_requests(1));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_desk.favourites(), QStringList { file_md5(m_tone) }, kotest::hang_guard_ms);
    QVERIFY(!jbtest::key_grabbed_elsewhere("F1", x_ctrl_shift_alt));
    const Heard heard = press_and_record("ctrl+shift+alt+F1", QString());
    QVERIFY(heard.a.size() / 2 > record_rate);
    QCOMPARE(audiotest::peak(heard.a), 0.0f);
    QCOMPARE(audiotest::peak(heard.b), 0.0f);
}

void tst_jinglebay_sound::files_that_cannot_play_leave_it_running()
{
    m_desk.seed({},
        { { file_md5(m_corrupt), ctrl_shift_alt, vk_f1 },
            { file_md5(m_empty), ctrl_shift_alt, vk_f1 + 1 },
            { file_md5(m_good), ctrl_shift_alt, vk_f1 + 2 } });
    JinglebayProcess run;
    QVERIFY(start_with_key(run, 3));
    for (const char *keys : { "ctrl+shift+alt+F1", "ctrl+shift+alt+F2" }) {
        QVERIFY(m_xvfb.send_keys({ keys }));
        QTest::qWait(kotest::negative_check_ms);
        QVERIFY2(run.is_running(), qPrintable(run.output()));
    }
    const Heard heard = press_and_record("ctrl+shift+alt+F3", "jb_a");
    const double level = audiotest::rms(audiotest::sounding_part(heard.a));
    QVERIFY2(level > audible, qPrintable(QString::number(level)));
    QVERIFY(run.is_running());
}

// A sound server stuck on a dying device while an effect plays: SIGTERM still ends the program
// at once, leaving the threads held by the server behind.
void tst_jinglebay_sound::quit_with_the_sound_server_frozen()
{
    m_desk.seed({}, { { file_md5(m_long), ctrl_shift_alt, vk_f1 } });
    JinglebayProcess run;
    QVERIFY(start_with_key(run, 1));
    QVERIFY(m_pulse.start_recording("jb_a"));
    QVERIFY(m_xvfb.send_keys({ "ctrl+shift+alt+F1" }));
    QTRY_VERIFY_WITH_TIMEOUT(
        audiotest::rms(audiotest::sounding_part(m_pulse.recorded("jb_a"))) > audible,
        kotest::hang_guard_ms);
    m_pulse.stop_recording("jb_a");
    // Thawed by the fixture after 15 s, so that a program that waits shows as a slow quit.
    QVERIFY(m_pulse.freeze(15000));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(::kill(static_cast<pid_t>(run.pid()), SIGTERM) == 0);
    int exit_code = -1;
    QVERIFY(run.wait_for_exit(kotest::hang_guard_ms, &exit_code));
    const qint64 quit_ms = clock.elapsed();
    m_pulse.thaw();
    QCOMPARE(exit_code, 128 + SIGTERM);
    QVERIFY2(quit_ms < 2000, qPrintable(QStringLiteral("quit took %1 ms").arg(quit_ms)));
}

void tst_jinglebay_sound::shortcut_follows_a_layout_change_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("key");
    // The key that types the letter under the new layout, and what the old key types there.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("old_key_types");

    QTest::newRow("US to German, Ctrl+Alt+Z") << "de" << int('Z') << "z"
                                              << "y";
    QTest::newRow("US to French, Ctrl+Alt+A") << "fr" << int('A') << "a"
                                              << "q";
}

// The layout changes while the board runs, as a user switches it: the favourite's shortcut plays
// on the key that types its letter now, and the key it was on plays nothing.
void tst_jinglebay_sound::shortcut_follows_a_layout_change()
{
    QFETCH(QString, layout);
    QFETCH(int, key);
    QFETCH(QString, typed);
    QFETCH(QString, old_key_types);

    const unsigned x_ctrl_alt = 0x0c;
    const QString display = m_xvfb.display();
    QString error;
    QVERIFY2(set_keyboard_layout(display, QStringLiteral("us"), 0, &error), qPrintable(error));
    m_desk.seed({}, { { file_md5(m_tone), 3, key } });
    JinglebayProcess run;
    QVERIFY(run.start_with_window(m_desk, m_server.base_url()));
    const QByteArray letter = QByteArray(1, char(key)).toLower();
    QVERIFY(QTest::qWaitFor(
        [&] { return jbtest::key_grabbed_elsewhere(letter.constData(), x_ctrl_alt); },
        kotest::hang_guard_ms));

    QVERIFY2(set_keyboard_layout(display, layout, 0, &error), qPrintable(error));
    const QByteArray typed_name = typed.toLatin1();
    const QByteArray old_name = old_key_types.toLatin1();
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return jbtest::key_grabbed_elsewhere(typed_name.constData(), x_ctrl_alt)
                         && !jbtest::key_grabbed_elsewhere(old_name.constData(), x_ctrl_alt);
                 },
                 kotest::hang_guard_ms),
        "the shortcut stays on the key it was grabbed on");
    const Heard heard = press_and_record(QStringLiteral("ctrl+alt+") + typed, "jb_a");
    const Heard silent = press_and_record(QStringLiteral("ctrl+alt+") + old_key_types, QString());
    set_keyboard_layout(display, QStringLiteral("us"), 0, &error);
    const double level = audiotest::rms(audiotest::sounding_part(heard.a));
    QVERIFY2(level > audible, qPrintable(QString::number(level)));
    QVERIFY(silent.a.size() / 2 > record_rate);
    QCOMPARE(audiotest::peak(silent.a), 0.0f);
}

QTEST_MAIN(tst_jinglebay_sound)
#include "tst_jinglebay_sound.moc"
