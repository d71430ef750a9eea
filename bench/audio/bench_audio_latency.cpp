// Start latency where it is heard: from emitting play on the player to the first non-silent
// sample at a PulseAudio null sink, recorded from the sink's monitor, over many plays of a
// short MP3 tone separated by random silences. Dropouts are counted too: a silent run inside an
// effect, or an effect shorter than its file.
//
// Clocks. The recorder (parec at 10 ms latency) runs for the whole pass and is read on a thread
// of its own, which notes the monotonic time at which each chunk arrives and how many frames
// had arrived by then. Frame n of the recording left the sink at t0 + n / 48000. A chunk cannot
// arrive before its last frame left the sink, so t0 is estimated as the smallest
// (arrival time - frames so far / 48000) over the pass. The estimate errs only late, by the
// quickest delivery of any chunk: latencies are never understated.
//
// Passes: the engine's previous setting (one buffer spanning at least 100 ms) and the current
// one, each on an idle machine and beside a CPU load on half the cores; with --explore also
// lower suggested latencies on the idle machine. The aim applies to the current setting under
// load: median at most 100 ms, dropouts in at most 2 of 100 plays.
#include "AudioHostApi.h"
#include "AudioTestEnvironment.h"
#include "AudioTestFiles.h"
#include "BenchReport.h"
#include "PlayingLog.h"
#include "QAnchorSigBus.h"
#include "QEffectPlayer.h"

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

using Clock = std::chrono::steady_clock;
constexpr double kRate = 48000.0;
constexpr float kSilence = 0.002f; // the tone's amplitude is 0.125
constexpr double kToneSeconds = 0.2;

double seconds_of(Clock::time_point t)
{
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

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

// parec on a sink's monitor, as float stereo at 48 kHz, read as it arrives.
class SinkRecorder {
public:
    bool start(const QString &sink)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        const QByteArray device = (sink + QStringLiteral(".monitor")).toUtf8();
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execlp("parec", "parec", "-d", device.constData(), "--format=float32le", "--channels=2",
                "--rate=48000", "--latency-msec=10", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (m_pid < 0)
            return false;
        m_fd = fds[0];
        m_reader = std::thread([this] { read_all(); });
        // Running once the first chunk is in.
        return QTest::qWaitFor([this] { return frames() > 4800; }, 5000);
    }

    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_reader.joinable())
            m_reader.join();
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

    ~SinkRecorder() { stop(); }

    long frames() const
    {
        const std::lock_guard guard(m_mutex);
        return static_cast<long>(m_samples.size() / 2);
    }

    // Seconds on the monotonic clock at which frame 0 left the sink.
    double origin() const
    {
        const std::lock_guard guard(m_mutex);
        return m_origin;
    }

    std::vector<float> samples() const
    {
        const std::lock_guard guard(m_mutex);
        return m_samples;
    }

private:
    void read_all()
    {
        std::vector<char> chunk(1 << 16);
        std::vector<char> pending;
        for (;;) {
            const ssize_t got = read(m_fd, chunk.data(), chunk.size());
            const double now = seconds_of(Clock::now());
            if (got <= 0)
                return;
            pending.insert(pending.end(), chunk.begin(), chunk.begin() + got);
            const size_t whole = pending.size() / 8 * 8;
            const std::lock_guard guard(m_mutex);
            const size_t before = m_samples.size();
            m_samples.resize(before + whole / 4);
            std::memcpy(m_samples.data() + before, pending.data(), whole);
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(whole));
            m_origin = std::min(m_origin, now - static_cast<double>(m_samples.size() / 2) / kRate);
        }
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::vector<float> m_samples;
    double m_origin = 1e300;
};

// Busy loops on half the cores, like streaming software encoding video beside the board.
class CpuLoad {
public:
    explicit CpuLoad(bool on)
    {
        if (!on)
            return;
        const unsigned threads = std::max(1u, std::thread::hardware_concurrency() / 2);
        for (unsigned i = 0; i < threads; ++i)
            m_threads.emplace_back([this] {
                volatile unsigned long spin = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
    }
    ~CpuLoad()
    {
        m_stop.store(true);
        for (auto &t : m_threads)
            t.join();
    }

private:
    std::atomic<bool> m_stop { false };
    std::vector<std::thread> m_threads;
};

struct PassResult {
    std::vector<double> latencies_ms; // of the plays heard
    int dropouts = 0; // unheard, gapped or shortened plays
    int gaps = 0;
    int short_ones = 0;
    int unheard = 0;
    int plays = 0;
    double reported_latency_ms = 0;
    unsigned long buffer_frames = 0;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
    return values[index];
}

// Judges each play from the recording: the first sound after its request, and whether the
// sound then runs for the tone's length without a gap.
void analyse(const std::vector<float> &recording, double origin,
    const std::vector<double> &requests, PassResult *result)
{
    const long total = static_cast<long>(recording.size() / 2);
    auto loud = [&](long frame) {
        return std::fabs(recording[2 * frame]) > kSilence
            || std::fabs(recording[2 * frame + 1]) > kSilence;
    };
    const long tone_frames = static_cast<long>(kToneSeconds * kRate);
    for (size_t i = 0; i < requests.size(); ++i) {
        const long from = std::max(0L, static_cast<long>((requests[i] - origin) * kRate));
        const long to = i + 1 < requests.size()
            ? std::min(total, static_cast<long>((requests[i + 1] - origin) * kRate))
            : total;
        long first = -1;
        long last = -1;
        long longest_quiet = 0;
        long quiet = 0;
        for (long f = from; f < to; ++f) {
            if (loud(f)) {
                if (first < 0)
                    first = f;
                else
                    longest_quiet = std::max(longest_quiet, quiet);
                last = f;
                quiet = 0;
            } else if (first >= 0) {
                ++quiet;
            }
        }
        ++result->plays;
        if (first < 0) {
            ++result->dropouts;
            ++result->unheard;
            continue;
        }
        result->latencies_ms.push_back(
            1000.0 * (origin + static_cast<double>(first) / kRate - requests[i]));
        // 2 ms of silence inside the tone, or 3 ms of it missing, is a dropout.
        const bool gap = longest_quiet > 96;
        const bool shortened = last - first + 1 < tone_frames - 144;
        result->gaps += gap;
        result->short_ones += shortened;
        result->dropouts += gap || shortened;
    }
}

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
        requests.push_back(seconds_of(Clock::now()));
        emit player->play(md5, tone);
        log.wait_for(PlayingLog::event(md5, false), 5000);
    }
    QTest::qWait(600);
    recorder.stop();
    analyse(recorder.samples(), recorder.origin(), requests, &result);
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
        calls.push_back(seconds_of(Clock::now()));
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
    const double origin = recorder.origin();
    const long total = static_cast<long>(recording.size() / 2);
    std::vector<double> delays;
    for (const double call : calls) {
        const long from = std::max(0L, static_cast<long>((call - origin) * kRate));
        const long to = std::min(total, from + static_cast<long>(0.55 * kRate));
        long last = -1;
        for (long f = from; f < to; ++f) {
            if (std::fabs(recording[2 * f]) > kSilence)
                last = f;
        }
        if (last >= 0)
            delays.push_back(1000.0 * (origin + static_cast<double>(last) / kRate - call));
    }
    return delays;
}

void print_row(const char *setting, const char *machine, const PassResult &r)
{
    std::printf(
        "  %-26s %-6s %7.1f %7.1f %7.1f %5d/%-4d %9.1f %7lu   %d gaps, %d short, %d unheard\n",
        setting, machine, percentile(r.latencies_ms, 0.5), percentile(r.latencies_ms, 0.95),
        r.latencies_ms.empty() ? NAN
                               : *std::max_element(r.latencies_ms.begin(), r.latencies_ms.end()),
        r.dropouts, r.plays, r.reported_latency_ms, r.buffer_frames, r.gaps, r.short_ones,
        r.unheard);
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
                std::printf("  %-26s %-6s %7.1f %7.1f\n",
                    previous ? "previous (1 buffer >=100ms)" : "current", pause ? "pause" : "stop",
                    percentile(delays, 0.5),
                    delays.empty() ? NAN : *std::max_element(delays.begin(), delays.end()));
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

    const double median = percentile(now_loaded.latencies_ms, 0.5);
    const int allowed = std::max(2, plays / 50);
    const bool met = now_loaded.plays == plays && median <= 100.0 && now_loaded.dropouts <= allowed;
    return bench_report("audio start latency at the sink, loaded (median)", median, "ms",
        percentile(before_loaded.latencies_ms, 0.5), "median <= 100 ms, dropouts <= 2 in 100",
        met && now_loaded.dropouts <= allowed);
}
