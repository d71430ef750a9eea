// Start latency where it is heard: from emitting play on the player to the first non-silent
// sample at a PulseAudio null sink, recorded from the sink's monitor, over many plays of a
// short MP3 tone separated by random silences. Dropouts are counted too: a silent run inside an
// effect, or an effect shorter than its file.
//
// Clocks: the recorder (parec at 10 ms latency, SinkRecorder.h) runs for the whole pass; each
// play is dated against the sink's clock as estimated near it, so the sink's drift against the
// monotonic clock does not make early plays look quicker than they were.
//
// Passes: the engine's previous setting (one buffer spanning at least 100 ms) and the current
// one, each on an idle machine and beside a CPU load on half the cores; with --explore also
// lower suggested latencies on the idle machine. The aim applies to the current setting under
// load: median at most 100 ms, dropouts in at most 2 of 100 plays. A stop and a pause are heard
// at once: with the current setting the last sound of each of 20 comes at most 10 ms after the
// call (the recording dates it within a few milliseconds).
#include "AudioHostApi.h"
#include "AudioTestEnvironment.h"
#include "AudioTestFiles.h"
#include "BenchReport.h"
#include "CpuLoad.h"
#include "PlayJudge.h"
#include "PlayingLog.h"
#include "QAnchorSigBus.h"
#include "QEffectPlayer.h"
#include "SinkRecorder.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>
#include <portaudio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr double kRate = SinkRecorder::kRate;
constexpr float kSilence = 0.002f; // the tone's amplitude is 0.125
constexpr double kToneSeconds = 0.2;

// The buffer sizes the engine's callback is called with, seen by standing between the engine
// and PortAudio: this program defines Pa_OpenStream, which the engine's calls reach, and opens
// the real stream with a callback that counts and then runs the engine's.
PaStreamCallback *engine_callback = nullptr;
std::mutex callback_sizes_mutex;
std::map<unsigned long, int> callback_sizes;

int counting_callback(const void *input, void *output, unsigned long frames,
    const PaStreamCallbackTimeInfo *time, PaStreamCallbackFlags flags, void *user)
{
    {
        const std::lock_guard guard(callback_sizes_mutex);
        ++callback_sizes[frames];
    }
    return engine_callback(input, output, frames, time, flags, user);
}

} // namespace

extern "C" PaError Pa_OpenStream(PaStream **stream, const PaStreamParameters *input,
    const PaStreamParameters *output, double rate, unsigned long frames_per_buffer,
    PaStreamFlags flags, PaStreamCallback *callback, void *user)
{
    using OpenStream
        = PaError (*)(PaStream **, const PaStreamParameters *, const PaStreamParameters *, double,
            unsigned long, PaStreamFlags, PaStreamCallback *, void *);
    static const auto real = reinterpret_cast<OpenStream>(dlsym(RTLD_NEXT, "Pa_OpenStream"));
    engine_callback = callback;
    return real(stream, input, output, rate, frames_per_buffer, flags, &counting_callback, user);
}

namespace {

struct PassResult : PlayResults {
    double reported_latency_ms = 0;
    unsigned long buffer_frames = 0;
};

PassResult run_pass(
    QEffectPlayer *player, int device_index, const QString &tone, int plays, bool loaded)
{
    PassResult result;
    {
        const std::lock_guard guard(callback_sizes_mutex);
        callback_sizes.clear();
    }
    // Choosing the device again closes its stream; the next play opens one with the rule now
    // in force.
    player->switch_device(device_index);
    PlayingLog log;
    emit player->play(QStringLiteral("opening"), tone);
    log.wait_for(PlayingLog::event(QStringLiteral("opening"), false));
    // A PulseAudio null sink holds up a new stream for a moment after its first buffers; the
    // measured plays start once it runs.
    QTest::qWait(2000);
    const auto device = player->current_device();
    if (const PaStreamInfo *info = device->stream() ? Pa_GetStreamInfo(device->stream()) : nullptr)
        result.reported_latency_ms = info->outputLatency * 1000.0;

    SinkRecorder recorder;
    if (!recorder.start(QStringLiteral("bench_sink"))) {
        std::fprintf(stderr, "the recorder does not start\n");
        return result;
    }
    CpuLoad load(loaded);
    std::vector<double> requests;
    for (int i = 0; i < plays; ++i) {
        // Silence long enough for the last effect to have left the sink, then a random part,
        // so that plays come at any moment of the device's cycle.
        QTest::qWait(350 + QRandomGenerator::global()->bounded(200));
        const QString md5 = QStringLiteral("p%1").arg(i);
        requests.push_back(SinkRecorder::now());
        emit player->play(md5, tone);
        log.wait_for(PlayingLog::event(md5, false), 5000);
    }
    QTest::qWait(600);
    recorder.stop();
    judge_plays(recorder, requests, kToneSeconds, &result);
    const std::lock_guard guard(callback_sizes_mutex);
    if (!callback_sizes.empty())
        result.buffer_frames = std::max_element(
            callback_sizes.begin(), callback_sizes.end(), [](const auto &a, const auto &b) {
                return a.second < b.second;
            })->first;
    return result;
}

// How soon a stop or a pause is heard: long effects stopped (or paused, then stopped) at a
// random moment; the time from the call to the last sound at the sink.
std::vector<double> run_stop_pass(
    QEffectPlayer *player, int device_index, const QString &long_tone, int count, bool pause)
{
    player->switch_device(device_index);
    PlayingLog log;
    emit player->play(QStringLiteral("opening"), long_tone);
    log.wait_for(PlayingLog::event(QStringLiteral("opening"), true));
    player->stop(false);
    QTest::qWait(2000);
    SinkRecorder recorder;
    if (!recorder.start(QStringLiteral("bench_sink")))
        return {};
    std::vector<double> calls;
    for (int i = 0; i < count; ++i) {
        const QString md5 = QStringLiteral("s%1").arg(i);
        emit player->play(md5, long_tone);
        log.wait_for(PlayingLog::event(md5, true), 5000);
        QTest::qWait(300 + QRandomGenerator::global()->bounded(200));
        calls.push_back(SinkRecorder::now());
        if (pause)
            player->pause();
        else
            player->stop(false);
        QTest::qWait(600);
        if (pause)
            player->stop(false);
        log.wait_for(PlayingLog::event(md5, false), 5000);
        QTest::qWait(100);
    }
    QTest::qWait(300);
    recorder.stop();
    const std::vector<float> recording = recorder.samples();
    const long total = static_cast<long>(recording.size() / 2);
    std::vector<double> delays;
    for (const double call : calls) {
        const double origin = recorder.origin_near(call);
        // From before the call: a stop that silences at once leaves its last sound just before
        // the call as dated, and counts as 0 ms rather than as not measured.
        const long at = static_cast<long>((call - origin) * kRate);
        const long from = std::max(0L, at - static_cast<long>(0.2 * kRate));
        const long to = std::min(total, at + static_cast<long>(0.55 * kRate));
        long last = -1;
        for (long f = from; f < to; ++f) {
            if (std::fabs(recording[2 * f]) > kSilence)
                last = f;
        }
        if (last >= 0)
            delays.push_back(
                std::max(0.0, 1000.0 * (origin + static_cast<double>(last) / kRate - call)));
    }
    return delays;
}

double median_of(const std::vector<double> &values)
{
    PlayResults results;
    results.latencies_ms = values;
    return results.median();
}

void print_row(const char *setting, const char *machine, const PassResult &r)
{
    std::printf(
        "  %-26s %-6s %7.1f %7.1f %7.1f %5d/%-4d %9.1f %7lu   %d gaps, %d short, %d unheard\n",
        setting, machine, r.median(), r.p95(), r.worst(), r.dropouts, r.plays,
        r.reported_latency_ms, r.buffer_frames, r.gaps, r.short_ones, r.unheard);
    std::fflush(stdout);
}

ko::platform::AudioStreamSettings previous_setting(double rate, double, double high)
{
    const double latency = std::max(high, 0.1);
    return { latency, static_cast<unsigned long>(rate * latency) };
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool explore = args.contains(QStringLiteral("--explore"));
    double only_ms = 0; // --latency-ms N: measure just that suggested latency, idle and loaded
    if (const int at = args.indexOf(QStringLiteral("--latency-ms"));
        at >= 0 && at + 1 < args.size())
        only_ms = args.at(at + 1).toDouble();
    int plays = 100;
    if (const int at = args.indexOf(QStringLiteral("--plays")); at >= 0 && at + 1 < args.size())
        plays = args.at(at + 1).toInt();

    audiotest::PulseTestServer pulse;
    if (!pulse.start({ "bench_sink" })) {
        std::fprintf(stderr, "PulseAudio cannot start: %s\n", qPrintable(pulse.error()));
        return 1;
    }
    QTemporaryDir dir;
    const QString tone = dir.filePath(QStringLiteral("tone.mp3"));
    audiotest::use_store_in(dir.path());
    if (!audiotest::make_tone(tone, 440, kToneSeconds)) {
        std::fprintf(stderr, "cannot make the test file\n");
        return 1;
    }

    QAnchorSigBus::instance();
    QEffectPlayer *player = QEffectPlayer::instance();
    int index = -1;
    for (int i = 0; i < player->devices().size(); ++i) {
        if (player->devices().at(i)->name() == QLatin1String("bench_sink"))
            index = i;
    }
    if (index < 0) {
        std::fprintf(stderr, "the PulseAudio sink is not listed\n");
        return 1;
    }

    std::printf("start latency at the sink, play to first sound, %d plays of a %.0f ms MP3 tone "
                "per pass, PulseAudio null sink\n",
        plays, kToneSeconds * 1000);
    std::printf("  %-26s %-6s %7s %7s %7s %10s %9s %7s\n", "setting", "CPU", "median", "p95",
        "worst", "dropouts", "reported", "buffer");
    std::printf(
        "  %-26s %-6s %7s %7s %7s %10s %9s %7s\n", "", "", "ms", "ms", "ms", "", "ms", "frames");

    if (only_ms > 0) {
        ko::platform::setAudioStreamSettingsRule([only_ms](double, double, double) {
            return ko::platform::AudioStreamSettings { only_ms / 1000.0, 0 };
        });
        for (const bool loaded : { false, true })
            print_row(qPrintable(QStringLiteral("%1 ms, host buffer").arg(only_ms)),
                loaded ? "loaded" : "idle", run_pass(player, index, tone, plays, loaded));
        audiotest::run_exit_path();
        return 0;
    }
    ko::platform::setAudioStreamSettingsRule(previous_setting);
    const PassResult before_idle = run_pass(player, index, tone, plays, false);
    print_row("previous (1 buffer >=100ms)", "idle", before_idle);
    ko::platform::setAudioStreamSettingsRule({});
    const PassResult now_idle = run_pass(player, index, tone, plays, false);
    print_row("current", "idle", now_idle);
    ko::platform::setAudioStreamSettingsRule(previous_setting);
    const PassResult before_loaded = run_pass(player, index, tone, plays, true);
    print_row("previous (1 buffer >=100ms)", "loaded", before_loaded);
    ko::platform::setAudioStreamSettingsRule({});
    const PassResult now_loaded = run_pass(player, index, tone, plays, true);
    print_row("current", "loaded", now_loaded);
    const QString long_tone = dir.filePath(QStringLiteral("long.mp3"));
    // Worst call to last sound, [previous][pause].
    double worst_silencing[2][2] = { { NAN, NAN }, { NAN, NAN } };
    if (audiotest::make_tone(long_tone, 440, 1.5)) {
        std::printf("\nstop and pause at the sink, call to last sound, 20 of each, idle\n");
        std::printf("  %-26s %-6s %7s %7s\n", "setting", "call", "median", "worst");
        for (const bool previous : { true, false }) {
            for (const bool pause : { false, true }) {
                ko::platform::setAudioStreamSettingsRule(previous
                        ? ko::platform::AudioStreamSettingsRule(previous_setting)
                        : ko::platform::AudioStreamSettingsRule());
                const std::vector<double> delays
                    = run_stop_pass(player, index, long_tone, 20, pause);
                if (delays.size() == 20)
                    worst_silencing[previous][pause]
                        = *std::max_element(delays.begin(), delays.end());
                std::printf("  %-26s %-6s %7.1f %7.1f\n",
                    previous ? "previous (1 buffer >=100ms)" : "current", pause ? "pause" : "stop",
                    median_of(delays), worst_silencing[previous][pause]);
                std::fflush(stdout);
            }
        }
        ko::platform::setAudioStreamSettingsRule({});
        std::printf("\n");
    }
    if (explore) {
        for (const double latency : { 0.02, 0.04, 0.06 }) {
            for (const bool loaded : { false, true }) {
                ko::platform::setAudioStreamSettingsRule([latency](double, double, double) {
                    return ko::platform::AudioStreamSettings { latency, 0 };
                });
                const QByteArray name = QByteArray::number(latency * 1000) + " ms, host buffer";
                print_row(name.constData(), loaded ? "loaded" : "idle",
                    run_pass(player, index, tone, plays, loaded));
            }
        }
        ko::platform::setAudioStreamSettingsRule({});
    }
    audiotest::run_exit_path();

    const double median = now_loaded.median();
    const int allowed = std::max(2, plays / 50);
    const bool met = now_loaded.plays == plays && median <= 100.0 && now_loaded.dropouts <= allowed;
    int missed = bench_report("audio start latency at the sink, loaded (median)", median, "ms",
        before_loaded.median(), "median <= 100 ms, dropouts <= 2 in 100",
        met && now_loaded.dropouts <= allowed);
    // A stop or pause not measured in all 20 tries stays NAN and misses.
    missed
        += bench_report("stop, call to last sound at the sink (worst of 20)", worst_silencing[0][0],
            "ms", worst_silencing[1][0], "<= 10 ms", worst_silencing[0][0] <= 10);
    missed += bench_report("pause, call to last sound at the sink (worst of 20)",
        worst_silencing[0][1], "ms", worst_silencing[1][1], "<= 10 ms",
        worst_silencing[0][1] <= 10);
    return missed == 0 ? 0 : 1;
}
