// Real-time playback on a PulseAudio daemon with two null sinks, recorded from their monitors:
// which sink hears an effect, what pause, stop and a device switch do while one plays.
#include "AudioTestEnvironment.h"
#include "AudioTestFiles.h"
#include "KoCommonConfigTable.h"
#include "KoConfigKeys.h"
#include "KoLocalDb.h"
#include "PlayingLog.h"
#include "QAnchorSigBus.h"
#include "QEffectPlayer.h"
#include "RealPartRequired.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace audiotest;

namespace {

constexpr int record_rate = 48000;
// The test tones' level is about 0.06 RMS; silence is exactly 0.
constexpr double audible = 0.03;
// How many frames a recording and the reference are compared over to find one in the other.
constexpr int match_span = 4800;

// The longest run of exact zeros in the left channel: the server fills with them whatever it does
// not get, so a dropout or a pause shows as one.
struct Silence {
    int start = 0;
    int frames = 0;
};

Silence longest_silence(const QVector<float> &stereo)
{
    Silence longest;
    int run = 0;
    for (int i = 0; i < stereo.size(); i += 2) {
        run = stereo[i] == 0.0f ? run + 1 : 0;
        if (run > longest.frames)
            longest = { i / 2 - run + 1, run };
    }
    return longest;
}

// The tone's frequency from the median distance between rising zero crossings, which a dropout
// of the sound server does not move.
double frequency(const QVector<float> &stereo)
{
    QVector<int> periods;
    int last = -1;
    for (int i = 2; i < stereo.size(); i += 2) {
        if (stereo[i - 2] < 0.0f && stereo[i] >= 0.0f) {
            if (last >= 0)
                periods.append(i / 2 - last);
            last = i / 2;
        }
    }
    if (periods.isEmpty())
        return 0.0;
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    return static_cast<double>(record_rate) / periods[periods.size() / 2];
}

// How well `span` frames of the recording from `rec_from` match the reference's from `ref_from`
// (left channel, normalised correlation); -2 where either runs out.
double match(const QVector<float> &recording, int rec_from, const QVector<float> &reference,
    int ref_from, int span)
{
    if (rec_from < 0 || ref_from < 0 || (rec_from + span) * 2 > recording.size()
        || (ref_from + span) * 2 > reference.size())
        return -2.0;
    double dot = 0;
    double rec = 0;
    double ref = 0;
    for (int k = 0; k < span; ++k) {
        const double a = recording[(rec_from + k) * 2];
        const double b = reference[(ref_from + k) * 2];
        dot += a * b;
        rec += a * a;
        ref += b * b;
    }
    return dot / std::sqrt(rec * ref + 1e-30);
}

// Where frame 0 of the reference lies in the recording: the offset, within `reach` frames of
// `around`, at which the next `match_span` frames match the reference's first ones best.
int align(const QVector<float> &recording, const QVector<float> &reference, int around, int reach)
{
    int best_at = around;
    double best = -2.0;
    for (int at = around - reach; at <= around + reach; ++at) {
        const double score = match(recording, at, reference, 0, match_span);
        if (score > best) {
            best = score;
            best_at = at;
        }
    }
    return best_at;
}

// Where a stretch of the recording lies in the reference: the reference frame, within `reach`
// frames of `around`, at which the reference matches the recording's `span` frames from `from`
// best.
int locate(const QVector<float> &reference, const QVector<float> &recording, int from, int span,
    int around, int reach)
{
    int best_at = around;
    double best = -2.0;
    for (int at = std::max(0, around - reach); at <= around + reach; ++at) {
        const double score = match(recording, from, reference, at, span);
        if (score > best) {
            best = score;
            best_at = at;
        }
    }
    return best_at;
}

// Empty when a recording of the noise effect starts with the effect's first frame; otherwise
// what it starts with.
QString head_lost(const QVector<float> &recorded, const QVector<float> &reference)
{
    int onset = 0;
    while (onset * 2 < recorded.size() && std::fabs(recorded[onset * 2]) < 1e-3f
        && std::fabs(recorded[onset * 2 + 1]) < 1e-3f)
        ++onset;
    if (onset * 2 >= recorded.size())
        return QStringLiteral("nothing was heard");
    // Resampling on the way lets a few frames of ringing come before the match; a lost start
    // puts the match well before the first sound. A start lost beyond that search leaves no
    // true match in it (above 0.9), only the best of the noise (about 0.05), anywhere in it.
    const int start = align(recorded, reference, onset, 400);
    if (onset - start <= 8 && match(recorded, start, reference, 0, match_span) > 0.25)
        return {};
    // Which frame of the effect the sound begins with, searched in the whole reference.
    const int half = reference.size() / 4;
    const int heard_from = locate(reference, recorded, onset, match_span, half, half);
    return QStringLiteral("the first %1 frames did not reach the sink (matching %2)")
        .arg(heard_from)
        .arg(match(recorded, onset, reference, heard_from, match_span), 0, 'f', 2);
}

} // namespace

// A device that, once a play has handed its effect over, lets a still running stream run three of
// its 50 ms buffers (by its own clock) before the stream is restarted with the effect.
class LingeringDevice : public QDirectSoundDevice {
public:
    using QDirectSoundDevice::QDirectSoundDevice;

protected:
    void effect_handed_over() override
    {
        PaStream *const running = stream();
        if (!running || Pa_IsStreamActive(running) != 1)
            return;
        const PaTime until = Pa_GetStreamTime(running) + 0.15;
        QElapsedTimer guard;
        guard.start();
        while (Pa_IsStreamActive(running) == 1 && Pa_GetStreamTime(running) < until
            && guard.elapsed() < kotest::hang_guard_ms)
            QThread::msleep(1);
    }
};

class tst_audio_playback : public QObject {
    Q_OBJECT

    PulseTestServer m_pulse;
    QTemporaryDir m_dir;
    QEffectPlayer *m_player = nullptr;
    int m_sink_a = -1;
    int m_sink_b = -1;

    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    int index_of(const QString &name) const;
    // Plays the short tone on the current device and returns what each sink recorded meanwhile.
    void play_and_record(QVector<float> *on_a, QVector<float> *on_b);
    void start_long_effect(PlayingLog &log, const QString &md5);
    // Records sink jb_a while `start` plays the effect `md5`, until it is over and heard out.
    void record_play_on_a(
        const QString &md5, const std::function<void()> &start, QVector<float> *recorded);

private slots:
    void initTestCase();
    void cleanupTestCase();
    void effect_reaches_the_chosen_sink_only();
    void second_effect_replaces_the_first();
    void pause_silences_and_resumes();
    void stop_while_paused();
    void silence_after_stop();
    void switch_moves_the_next_effect();
    void first_samples_reach_the_sink();
    void stop_wins_over_a_play_still_decoding();
    void resume_goes_on_from_what_was_heard();
    void failed_stream_ends_its_effect();
    void running_stream_takes_no_head();
};

int tst_audio_playback::index_of(const QString &name) const
{
    const auto devices = m_player->devices();
    for (int i = 0; i < devices.size(); ++i) {
        if (devices[i]->name() == name)
            return i;
    }
    return -1;
}

void tst_audio_playback::initTestCase()
{
    if (!m_pulse.start({ "jb_a", "jb_b" }))
        KO_REAL_PART_MISSING(QStringLiteral("PulseAudio cannot start here: ") + m_pulse.error());
    QVERIFY(m_dir.isValid());
    use_store_in(m_dir.path());
    QAnchorSigBus::instance();
    m_player = QEffectPlayer::instance();
    m_sink_a = index_of(QStringLiteral("jb_a"));
    m_sink_b = index_of(QStringLiteral("jb_b"));
    QVERIFY(m_sink_a > 0);
    QVERIFY(m_sink_b > 0);
    QVERIFY(make_tone(path("tone.mp3"), 440, 1.0));
    QVERIFY(make_tone(path("long.mp3"), 660, 6.0));
    // Ten minutes at 8 kHz mono: quick to make, long to decode whole.
    QVERIFY(run_ffmpeg({ "-f", "lavfi", "-i", "sine=frequency=880:duration=600:sample_rate=8000",
        "-ac", "1", "-c:a", "libmp3lame", "-b:a", "16k", path("ten_minutes.mp3") }));
    // Noise, whose every stretch is unlike every other, so a recording shows which part it holds.
    QVERIFY(run_ffmpeg({ "-f", "lavfi", "-i", "anoisesrc=d=4:c=white:a=0.3:r=48000:seed=11", "-ac",
        "2", "-c:a", "libmp3lame", "-b:a", "192k", path("noise4s.mp3") }));
    // A short noise whose first frames a recording can find, or tell how many of them it lacks.
    QVERIFY(run_ffmpeg({ "-f", "lavfi", "-i",
        "anoisesrc=d=0.4:c=white:a=0.4:r=48000:seed=7,afade=t=out:st=0.3:d=0.1", "-ac", "2", "-c:a",
        "libmp3lame", "-b:a", "192k", path("noise.mp3") }));
}

void tst_audio_playback::cleanupTestCase()
{
    if (m_player)
        run_exit_path();
}

void tst_audio_playback::play_and_record(QVector<float> *on_a, QVector<float> *on_b)
{
    QVERIFY(m_pulse.start_recording("jb_a"));
    QVERIFY(m_pulse.start_recording("jb_b"));
    PlayingLog log;
    emit m_player->play(QStringLiteral("tone"), path("tone.mp3"));
    QVERIFY(log.wait_for(PlayingLog::event("tone", true)));
    QVERIFY(log.wait_for(PlayingLog::event("tone", false)));
    // The effect has reached its sink once a stretch of silence follows its sound; the other sink
    // has had as long to show anything sent to it by mistake.
    const QString sink = m_player->current_device()->name();
    QTRY_VERIFY_WITH_TIMEOUT(silence_after_sound(m_pulse.recorded(sink)) > record_rate / 5, 20000);
    *on_a = m_pulse.stop_recording("jb_a");
    *on_b = m_pulse.stop_recording("jb_b");
}

void tst_audio_playback::record_play_on_a(
    const QString &md5, const std::function<void()> &start, QVector<float> *recorded)
{
    QVERIFY(m_pulse.start_recording("jb_a"));
    PlayingLog log;
    start();
    QVERIFY(log.wait_for(PlayingLog::event(md5, false)));
    QTRY_VERIFY_WITH_TIMEOUT(
        silence_after_sound(m_pulse.recorded("jb_a")) > record_rate / 5, 20000);
    *recorded = m_pulse.stop_recording("jb_a");
}

void tst_audio_playback::start_long_effect(PlayingLog &log, const QString &md5)
{
    emit m_player->play(md5, path("long.mp3"));
    QVERIFY(log.wait_for(PlayingLog::event(md5, true)));
}

void tst_audio_playback::effect_reaches_the_chosen_sink_only()
{
    m_player->switch_device(m_sink_a);
    QVector<float> on_a;
    QVector<float> on_b;
    play_and_record(&on_a, &on_b);
    const QVector<float> heard = sounding_part(on_a);
    QVERIFY2(rms(heard) > audible, qPrintable(QString::number(rms(heard))));
    QVERIFY2(
        std::fabs(frequency(heard) - 440.0) < 10.0, qPrintable(QString::number(frequency(heard))));
    // One second of tone; a loaded sound server may drop a few milliseconds of it.
    QVERIFY2(std::abs(heard.size() / 2 - record_rate) < record_rate / 10,
        qPrintable(QString::number(heard.size() / 2)));
    QVERIFY(on_b.size() / 2 > record_rate);
    QCOMPARE(peak(on_b), 0.0f);
}

// A second play on the same device ends the first effect and keeps the running stream.
void tst_audio_playback::second_effect_replaces_the_first()
{
    m_player->switch_device(m_sink_a);
    const auto device = m_player->current_device();
    PlayingLog log;
    start_long_effect(log, QStringLiteral("first"));
    PaStream *stream = device->stream();
    QVERIFY(stream != nullptr);
    start_long_effect(log, QStringLiteral("second"));
    QCOMPARE(log.events(), (QStringList { ":false", "first:true", "first:false", "second:true" }));
    QCOMPARE(device->stream(), stream);
    QCOMPARE(device->current_md5(), QStringLiteral("second"));
    m_player->stop(false);
    QVERIFY(log.wait_for(QStringLiteral("second:false")));
}

// Pause twice: silence while paused, sound again after, and no playing report for either.
void tst_audio_playback::pause_silences_and_resumes()
{
    m_player->switch_device(m_sink_a);
    const auto device = m_player->current_device();
    PlayingLog log;
    start_long_effect(log, QStringLiteral("paused"));
    QVERIFY(m_pulse.start_recording("jb_a"));
    QTRY_VERIFY_WITH_TIMEOUT(rms(sounding_part(m_pulse.recorded("jb_a"))) > audible, 20000);
    m_player->pause();
    QCOMPARE(device->state(), int(QDirectSoundDevice::Paused));
    // The pause has reached the sink once the sound has given way to a stretch of silence.
    QTRY_VERIFY_WITH_TIMEOUT(
        silence_after_sound(m_pulse.recorded("jb_a")) > record_rate * 4 / 10, 20000);
    m_player->pause();
    QCOMPARE(device->state(), int(QDirectSoundDevice::Playing));
    const int paused_frames = m_pulse.recorded("jb_a").size() / 2;
    // Then the sound comes back, and plays on for a while.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QVector<float> after = m_pulse.recorded("jb_a").mid(paused_frames * 2);
            const QVector<float> sounding = sounding_part(after);
            return sounding.size() / 2 > record_rate / 5 && rms(sounding) > audible;
        }(),
        20000);
    const QVector<float> recorded = m_pulse.stop_recording("jb_a");

    const QVector<float> heard = sounding_part(recorded);
    const Silence pause = longest_silence(heard);
    QVERIFY2(pause.frames > record_rate * 3 / 10,
        qPrintable(QStringLiteral("longest silence %1 frames in %2 recorded, %3 sounding")
                       .arg(pause.frames)
                       .arg(recorded.size() / 2)
                       .arg(heard.size() / 2)));
    QVERIFY(rms(heard.mid(0, pause.start * 2)) > audible);
    QVERIFY(rms(heard.mid((pause.start + pause.frames) * 2)) > audible);
    QCOMPARE(log.events(), (QStringList { ":false", "paused:true" }));
    m_player->stop(false);
    QVERIFY(log.wait_for(QStringLiteral("paused:false")));
}

void tst_audio_playback::stop_while_paused()
{
    m_player->switch_device(m_sink_a);
    const auto device = m_player->current_device();
    PlayingLog log;
    start_long_effect(log, QStringLiteral("held"));
    m_player->pause();
    m_player->stop(false);
    QVERIFY(log.wait_for(QStringLiteral("held:false")));
    QCOMPARE(device->state(), int(QDirectSoundDevice::Closed));
    QVERIFY(device->current_md5().isEmpty());
    QVERIFY(device->stream() != nullptr);
}

void tst_audio_playback::silence_after_stop()
{
    m_player->switch_device(m_sink_a);
    PlayingLog log;
    start_long_effect(log, QStringLiteral("stopped"));
    QVERIFY(m_pulse.start_recording("jb_a"));
    QTRY_VERIFY_WITH_TIMEOUT(rms(sounding_part(m_pulse.recorded("jb_a"))) > audible, 20000);
    m_player->stop(false);
    QVERIFY(log.wait_for(QStringLiteral("stopped:false")));
    // Whatever the server still held has played once a long stretch of silence follows it.
    QTRY_VERIFY_WITH_TIMEOUT(
        silence_after_sound(m_pulse.recorded("jb_a")) > record_rate / 2, 20000);
    const QVector<float> recorded = m_pulse.stop_recording("jb_a");
    const QVector<float> heard = sounding_part(recorded);
    QVERIFY(rms(heard) > audible);
    // The server plays what it holds (its latency), then nothing.
    const int silent_tail = (recorded.size() - heard.size()) / 2;
    QVERIFY2(silent_tail > record_rate * 4 / 10, qPrintable(QString::number(silent_tail)));
}

// Switching while an effect plays ends it and closes that device's stream; the next effect plays
// on the new device only.
void tst_audio_playback::switch_moves_the_next_effect()
{
    m_player->switch_device(m_sink_a);
    const auto old = m_player->current_device();
    PlayingLog log;
    start_long_effect(log, QStringLiteral("moved"));
    m_player->switch_device(m_sink_b);
    QVERIFY(log.wait_for(QStringLiteral("moved:false")));
    // The old stream is closed on its device's thread, soon after the switch.
    QTRY_VERIFY_WITH_TIMEOUT(old->stream() == nullptr, kotest::hang_guard_ms);
    QCOMPARE(old->state(), int(QDirectSoundDevice::Closed));
    QCOMPARE(KoLocalDb::instance()
                 ->config_table()
                 ->get_config(ko_config_key::current_device_enable)
                 .to_string(),
        std::string("jb_b"));

    QVector<float> on_a;
    QVector<float> on_b;
    play_and_record(&on_a, &on_b);
    QVERIFY(on_a.size() / 2 > record_rate);
    QCOMPARE(peak(on_a), 0.0f);
    QVERIFY(rms(sounding_part(on_b)) > audible);
    QVERIFY(std::fabs(frequency(sounding_part(on_b)) - 440.0) < 10.0);
}

// The start of every effect reaches the sink whole, also the first one on a stream that has just
// opened: the recording matches ffmpeg's decoding of the file from its first frame on. Noise
// makes the match unambiguous, where a tone would match a period later as well.
void tst_audio_playback::first_samples_reach_the_sink()
{
    const QString noise = path("noise.mp3");
    const QVector<float> reference = ffmpeg_decode(noise, record_rate);
    QVERIFY(reference.size() > 9600 * 2);

    for (int play = 0; play < 6; ++play) {
        // Every other play starts on a stream that has just opened.
        if (play % 2 == 0)
            m_player->switch_device(m_sink_a);
        const QString md5 = QStringLiteral("noise%1").arg(play);
        QVector<float> recorded;
        record_play_on_a(
            md5, [&] { emit m_player->play(md5, noise); }, &recorded);
        QVERIFY(!QTest::currentTestFailed());
        const QString lost = head_lost(recorded, reference);
        QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("play %1: %2").arg(play).arg(lost)));
    }
}

// A stop that comes while a play is still being opened and decoded wins: the effect never
// starts, and the sink hears only the next effect.
void tst_audio_playback::stop_wins_over_a_play_still_decoding()
{
    m_player->switch_device(m_sink_a);
    QVERIFY(m_pulse.start_recording("jb_a"));
    PlayingLog log;
    emit m_player->play(QStringLiteral("late"), path("ten_minutes.mp3"));
    m_player->stop(false);
    // The device takes requests in order: once the next effect has played, the first had its turn.
    emit m_player->play(QStringLiteral("next"), path("tone.mp3"));
    QVERIFY(log.wait_for(PlayingLog::event("next", false)));
    QTRY_VERIFY_WITH_TIMEOUT(silence_after_sound(m_pulse.recorded("jb_a")) > record_rate / 5, 20000);
    const QVector<float> heard = sounding_part(m_pulse.stop_recording("jb_a"));
    QVERIFY2(!log.events().contains(PlayingLog::event("late", true)), qPrintable(log.events().join(' ')));
    QVERIFY2(std::fabs(frequency(heard) - 440.0) < 10.0, qPrintable(QString::number(frequency(heard))));
    QVERIFY2(std::abs(heard.size() / 2 - record_rate) < record_rate / 10,
        qPrintable(QString::number(heard.size() / 2)));
}

// Pause, then resume: the effect goes on from the sample last heard. Where the sound before the
// pause ends and where the sound after it starts are found in ffmpeg's decoding of the file; what
// lies between was never heard (or, below zero, heard twice).
void tst_audio_playback::resume_goes_on_from_what_was_heard()
{
    const QVector<float> reference = ffmpeg_decode(path("noise4s.mp3"), record_rate);
    QVERIFY(reference.size() > 3 * record_rate * 2);
    m_player->switch_device(m_sink_a);
    QVERIFY(m_pulse.start_recording("jb_a"));
    PlayingLog log;
    emit m_player->play(QStringLiteral("continued"), path("noise4s.mp3"));
    QVERIFY(log.wait_for(PlayingLog::event("continued", true)));
    QTRY_VERIFY_WITH_TIMEOUT(sounding_part(m_pulse.recorded("jb_a")).size() / 2 > record_rate, 20000);
    m_player->pause();
    QTRY_VERIFY_WITH_TIMEOUT(
        silence_after_sound(m_pulse.recorded("jb_a")) > record_rate * 3 / 10, 20000);
    m_player->pause();
    QVERIFY(log.wait_for(PlayingLog::event("continued", false)));
    QTRY_VERIFY_WITH_TIMEOUT(
        silence_after_sound(m_pulse.recorded("jb_a")) > record_rate / 5, 20000);
    const QVector<float> heard = sounding_part(m_pulse.stop_recording("jb_a"));
    const Silence pause = longest_silence(heard);
    QVERIFY(pause.frames > record_rate / 4);
    const int span = 2048;
    const int before_end = pause.start;
    const int after_start = pause.start + pause.frames;
    QVERIFY(before_end > span && heard.size() / 2 - after_start > span);
    const int end_heard
        = locate(reference, heard, before_end - span, span, before_end - span, record_rate / 2)
        + span;
    const int resumed_at
        = locate(reference, heard, after_start, span, end_heard, record_rate / 4);
    const int lost = resumed_at - end_heard;
    qInfo("paused at %.1f ms of the effect, resumed at %.1f ms", end_heard * 1000.0 / record_rate,
        resumed_at * 1000.0 / record_rate);
    QVERIFY2(std::abs(lost) <= record_rate * 5 / 1000,
        qPrintable(QStringLiteral("%1 frames lost at the pause").arg(lost)));
}

// The sound server dies while an effect plays: the effect ends, the user is told once, and a
// play after the server is back is heard.
void tst_audio_playback::failed_stream_ends_its_effect()
{
    m_player->switch_device(m_sink_a);
    const auto device = m_player->current_device();
    QSignalSpy told(m_player, &QEffectPlayer::output_failed);
    PlayingLog log;
    start_long_effect(log, QStringLiteral("dying"));
    m_pulse.kill_server();
    QElapsedTimer ending;
    ending.start();
    QVERIFY(log.wait_for(PlayingLog::event("dying", false)));
    qInfo("the effect ended %lld ms after the server died", ending.elapsed());
    QCOMPARE(device->state(), int(QDirectSoundDevice::Closed));
    QTRY_COMPARE_WITH_TIMEOUT(told.count(), 1, kotest::hang_guard_ms);

    QVERIFY(m_pulse.start({ "jb_a", "jb_b" }));
    QVERIFY(m_pulse.start_recording("jb_a"));
    emit m_player->play(QStringLiteral("revived"), path("tone.mp3"));
    QVERIFY(log.wait_for(PlayingLog::event("revived", true)));
    QVERIFY(log.wait_for(PlayingLog::event("revived", false)));
    QTRY_VERIFY_WITH_TIMEOUT(silence_after_sound(m_pulse.recorded("jb_a")) > record_rate / 5, 20000);
    QVERIFY(rms(sounding_part(m_pulse.stop_recording("jb_a"))) > audible);
    QCOMPARE(told.count(), 1);
}

// A play on a stream that still runs (silence after the last effect, before the idle stop) is
// heard from its first sample, however long that stream runs on after the effect is handed over.
void tst_audio_playback::running_stream_takes_no_head()
{
    const QString noise = path("noise.mp3");
    const QVector<float> reference = ffmpeg_decode(noise, record_rate);
    QVERIFY(reference.size() > match_span * 2);
    // Away from the sink recorded, so that only this device's stream plays on it.
    m_player->switch_device(m_sink_b);
    LingeringDevice device(
        m_player->devices().at(m_sink_a)->device_index(), QStringLiteral("jb_a"));
    device.set_current(1);
    for (int play = 0; play < 3; ++play) {
        // The first play opens the stream; the next ones find it running, before its idle stop.
        QVERIFY(play == 0 || Pa_IsStreamActive(device.stream()) == 1);
        const QString md5 = QStringLiteral("lingering%1").arg(play);
        QVector<float> recorded;
        record_play_on_a(
            md5,
            [&] {
                QMetaObject::invokeMethod(&device, "play", Qt::QueuedConnection,
                    Q_ARG(QString, md5), Q_ARG(QString, noise));
            },
            &recorded);
        QVERIFY(!QTest::currentTestFailed());
        const QString lost = head_lost(recorded, reference);
        QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("play %1: %2").arg(play).arg(lost)));
    }
    // Ended on its own thread, as the quit ends a device: the stream closed there, its end watch
    // stopped and the thread let go, so the device can go from here with nothing left running
    // that still calls into it.
    QVERIFY(QMetaObject::invokeMethod(&device, "finish", Qt::BlockingQueuedConnection));
}

QTEST_GUILESS_MAIN(tst_audio_playback)
#include "tst_audio_playback.moc"
