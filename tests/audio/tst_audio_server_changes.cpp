// What a desktop does to the sound server under a board that keeps running: the server restarted
// (crashed or stopped cleanly, then started again) while the board idles, while an effect is
// paused or just after one was stopped, the server held for a few seconds mid-effect, the user
// picking another output while an effect plays. The board plays
// on through each of them, at the sink where the server sends its sound, and tells nothing.
#include "AudioTestEnvironment.h"
#include "AudioTestFiles.h"
#include "PlayingLog.h"
#include "QAnchorSigBus.h"
#include "QEffectPlayer.h"
#include "RealPartRequired.h"
#include "StreamFailures.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace audiotest;

namespace {

constexpr int record_rate = 48000;
const QStringList kSinks { "jb_a", "jb_b" };
// Longer than the program keeps an unused stream before it stops it.
constexpr int kIdleMs = 4500;
constexpr double kToneSeconds = 0.5;
constexpr double kLongSeconds = 6.0;
// How long before the server's restart a stop comes: the next play comes after the restart,
// within the time the program keeps an unused stream.
constexpr int kStoppedBeforeRestartMs = 500;
// How long the server is held mid-effect: longer than a move on a fresh server stalls a stream.
constexpr int kHeldMs = 3000;
// What a play has to be heard within, and an effect to end within after its length, even under
// the sanitizers: a play that is lost never comes.
constexpr int kHeardWithinMs = 10000;

// How many frames of a recording sound, from its first sound to its last.
int sounding_frames(const QVector<float> &stereo)
{
    return sounding_part(stereo).size() / 2;
}

} // namespace

class tst_audio_server_changes : public QObject {
    Q_OBJECT

    PulseTestServer m_pulse;
    QTemporaryDir m_dir;
    QEffectPlayer *m_player = nullptr;

    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Plays the short tone and checks that the sink heard it whole.
    void tone_is_heard_whole(const QString &sink, const QString &md5);
    // Ends the server, as a crash (killed) or as a desktop restarting it (clean), and starts it.
    void restart_server(bool clean);

private slots:
    void initTestCase();
    void cleanupTestCase();
    void restarted_server_plays_next_effects_data();
    void restarted_server_plays_next_effects();
    void halted_effect_outlives_restart_data();
    void halted_effect_outlives_restart();
    void held_stream_plays_to_its_end_data();
    void held_stream_plays_to_its_end();
};

void tst_audio_server_changes::initTestCase()
{
    if (!m_pulse.start(kSinks))
        KO_REAL_PART_MISSING(QStringLiteral("PulseAudio cannot start here: ") + m_pulse.error());
    QVERIFY(m_dir.isValid());
    use_store_in(m_dir.path());
    QAnchorSigBus::instance();
    m_player = QEffectPlayer::instance();
    for (const QString &sink : kSinks)
        QVERIFY2(device_named(*m_player, sink) > 0, qPrintable(sink));
    QVERIFY(make_tone(path("tone.mp3"), 440, kToneSeconds));
    QVERIFY(make_tone(path("long.mp3"), 660, kLongSeconds));
}

void tst_audio_server_changes::cleanupTestCase()
{
    // The streams close while their server still runs: one that outlived it would leave
    // PortAudio's record of its thread's failure behind, a leak in PortAudio's own code.
    run_exit_path();
}

void tst_audio_server_changes::tone_is_heard_whole(const QString &sink, const QString &md5)
{
    QVERIFY(m_pulse.start_recording(sink));
    PlayingLog log;
    emit m_player->play(md5, path("tone.mp3"));
    QVERIFY(log.wait_for(PlayingLog::event(md5, true), kHeardWithinMs));
    QVERIFY(log.wait_for(PlayingLog::event(md5, false), kHeardWithinMs));
    QTRY_VERIFY_WITH_TIMEOUT(
        silence_after_sound(m_pulse.recorded(sink)) > record_rate / 5, kHeardWithinMs);
    const int heard = sounding_frames(m_pulse.stop_recording(sink));
    QVERIFY2(heard >= record_rate * kToneSeconds * 0.95, qPrintable(QString::number(heard)));
}

void tst_audio_server_changes::restart_server(bool clean)
{
    if (clean)
        QVERIFY(m_pulse.exit_server());
    else
        m_pulse.kill_server();
    QVERIFY2(m_pulse.start(kSinks), qPrintable(m_pulse.error()));
}

void tst_audio_server_changes::restarted_server_plays_next_effects_data()
{
    QTest::addColumn<bool>("clean");
    QTest::newRow("server killed") << false;
    QTest::newRow("server stopped cleanly") << true;
}

void tst_audio_server_changes::restarted_server_plays_next_effects()
{
    QFETCH(bool, clean);
    m_player->switch_device(device_named(*m_player, QStringLiteral("jb_a")));
    QSignalSpy told(m_player, &QEffectPlayer::output_failed);
    const StreamFailures failed(m_player->current_device().data());
    tone_is_heard_whole(QStringLiteral("jb_a"), QStringLiteral("before"));
    // The board idles past the point where it stops its unused stream.
    QTest::qWait(kIdleMs);
    restart_server(clean);

    tone_is_heard_whole(QStringLiteral("jb_a"), QStringLiteral("first_after"));
    tone_is_heard_whole(QStringLiteral("jb_a"), QStringLiteral("second_after"));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(told.count(), 0);
}

void tst_audio_server_changes::halted_effect_outlives_restart_data()
{
    QTest::addColumn<bool>("clean");
    QTest::addColumn<bool>("paused");
    QTest::newRow("paused, server killed, resumed") << false << true;
    QTest::newRow("paused, server stopped cleanly, resumed") << true << true;
    QTest::newRow("stopped, server killed soon after") << false << false;
    QTest::newRow("stopped, server stopped cleanly soon after") << true << false;
}

// The commonest things a user does on the board (pause an effect, stop one) and to the sound
// (restart the server): a paused effect resumes on the new server where it was paused, and the
// effects after it sound whole, without a word to the user.
void tst_audio_server_changes::halted_effect_outlives_restart()
{
    QFETCH(bool, clean);
    QFETCH(bool, paused);
    const QString sink = QStringLiteral("jb_a");
    m_player->switch_device(device_named(*m_player, sink));
    QSignalSpy told(m_player, &QEffectPlayer::output_failed);
    const StreamFailures failed(m_player->current_device().data());
    PlayingLog log;
    const QString md5 = paused ? QStringLiteral("paused") : QStringLiteral("stopped");
    QVERIFY(m_pulse.start_recording(sink));
    emit m_player->play(md5, path("long.mp3"));
    QVERIFY(log.wait_for(PlayingLog::event(md5, true), kHeardWithinMs));
    // Once it has sounded a second, paused or stopped.
    QTRY_VERIFY_WITH_TIMEOUT(sounding_frames(m_pulse.recorded(sink)) > record_rate, kHeardWithinMs);
    int heard_before = 0;
    if (paused) {
        m_player->pause();
        QTRY_VERIFY_WITH_TIMEOUT(
            silence_after_sound(m_pulse.recorded(sink)) > record_rate / 5, kHeardWithinMs);
        heard_before = sounding_frames(m_pulse.stop_recording(sink));
    } else {
        m_player->stop(true);
        QVERIFY(log.wait_for(PlayingLog::event(md5, false), kHeardWithinMs));
        m_pulse.stop_recording(sink);
        QTest::qWait(kStoppedBeforeRestartMs);
    }
    QElapsedTimer restarting;
    restarting.start();
    restart_server(clean);
    if (QTest::currentTestFailed())
        return;
    qInfo("server restarted in %lld ms", restarting.elapsed());

    if (paused) {
        // The rest of it, from where it was paused, at the new server.
        QVERIFY(m_pulse.start_recording(sink));
        m_player->pause();
        QVERIFY(log.wait_for(PlayingLog::event(md5, false), kLongSeconds * 1000 + kHeardWithinMs));
        QTRY_VERIFY_WITH_TIMEOUT(
            silence_after_sound(m_pulse.recorded(sink)) > record_rate / 5, kHeardWithinMs);
        const int heard_after = sounding_frames(m_pulse.stop_recording(sink));
        qInfo("heard %.2f s before the pause, %.2f s after the resume",
            heard_before / double(record_rate), heard_after / double(record_rate));
        const double left = kLongSeconds - double(heard_before) / record_rate;
        QVERIFY2(
            heard_after >= record_rate * left * 0.95, qPrintable(QString::number(heard_after)));
        // Nothing heard twice: it goes on where it was paused.
        QVERIFY2(
            heard_after <= record_rate * (left + 0.1), qPrintable(QString::number(heard_after)));
    }
    const int later = paused ? 2 : 3;
    for (int next = 1; next <= later && !QTest::currentTestFailed(); ++next)
        tone_is_heard_whole(sink, QStringLiteral("next%1_").arg(next) + md5);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(told.count(), 0);
}

void tst_audio_server_changes::held_stream_plays_to_its_end_data()
{
    QTest::addColumn<bool>("moved");
    // The server stops answering for a while and comes back by itself.
    QTest::newRow("server held 3 s") << false;
    // The user picks another output in the desktop's sound settings, and the server takes its
    // time to carry the stream over (as a fresh server does, or one switching the sink's rate).
    QTest::newRow("moved to another sink, server held 3 s") << true;
}

void tst_audio_server_changes::held_stream_plays_to_its_end()
{
    QFETCH(bool, moved);
    // Through the default output, the one that follows the desktop's choice: jb_a, then jb_b.
    m_player->switch_device(0);
    const QString from = QStringLiteral("jb_a");
    const QString to = moved ? QStringLiteral("jb_b") : from;
    QSignalSpy told(m_player, &QEffectPlayer::output_failed);
    const StreamFailures failed(m_player->current_device().data());
    if (moved)
        QVERIFY(m_pulse.start_recording(to));
    QVERIFY(m_pulse.start_recording(from));
    PlayingLog log;
    const QString md5 = moved ? QStringLiteral("moved") : QStringLiteral("held");
    emit m_player->play(md5, path("long.mp3"));
    QVERIFY(log.wait_for(PlayingLog::event(md5, true), kHeardWithinMs));
    // Once it has sounded a second.
    QTRY_VERIFY_WITH_TIMEOUT(sounding_frames(m_pulse.recorded(from)) > record_rate, kHeardWithinMs);
    // The recording at the old default follows the new one: it says nothing after the move.
    const int heard_before = moved ? sounding_frames(m_pulse.stop_recording(from)) : 0;
    if (moved)
        QVERIFY(m_pulse.move_to_default(to));
    QVERIFY(m_pulse.freeze(kHeldMs));

    QVERIFY(log.wait_for(
        PlayingLog::event(md5, false), kLongSeconds * 1000 + kHeldMs + kHeardWithinMs));
    QTRY_VERIFY_WITH_TIMEOUT(
        silence_after_sound(m_pulse.recorded(to)) > record_rate / 5, kHeardWithinMs);
    const int heard = sounding_frames(m_pulse.stop_recording(to));
    qInfo("heard %.2f s at %s", heard / double(record_rate), qPrintable(to));
    // What had not sounded before the move, to its end, at the sink it went to (the recording
    // there began before the effect).
    const double left = moved ? kLongSeconds - double(heard_before) / record_rate : kLongSeconds;
    QVERIFY2(heard >= record_rate * left * 0.95, qPrintable(QString::number(heard)));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(told.count(), 0);
}

QTEST_MAIN(tst_audio_server_changes)
#include "tst_audio_server_changes.moc"
