// Start latency: from emitting play on the player to the first non-silent sample that the
// engine's callback hands to PortAudio, over 100 plays on a real-time PulseAudio device.
//
// The benchmark sees the buffers by standing between the engine and PortAudio: it defines
// Pa_OpenStream itself, which the engine's calls then reach, and opens the real stream with a
// callback that runs the engine's and looks at what it wrote.
#include "AudioTestEnvironment.h"
#include "AudioTestFiles.h"
#include "PlayingLog.h"
#include "QAnchorSigBus.h"
#include "QEffectPlayer.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

PaStreamCallback *engine_callback = nullptr;
std::atomic<bool> armed { false };
std::atomic<Clock::rep> first_sound { 0 };

int observing_callback(const void *input, void *output, unsigned long frames,
    const PaStreamCallbackTimeInfo *time, PaStreamCallbackFlags flags, void *user)
{
    const int result = engine_callback(input, output, frames, time, flags, user);
    if (armed.load()) {
        const auto *samples = static_cast<const float *>(output);
        if (std::any_of(samples, samples + frames * 2, [](float s) { return s != 0.0f; })) {
            first_sound.store(Clock::now().time_since_epoch().count());
            armed.store(false);
        }
    }
    return result;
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
    return real(stream, input, output, rate, frames_per_buffer, flags, &observing_callback, user);
}

namespace {

// Milliseconds from play to the first sound, or a negative value when none came.
double one_play(QEffectPlayer *player, const QString &md5, const QString &file)
{
    PlayingLog log;
    first_sound.store(0);
    armed.store(true);
    const Clock::time_point start = Clock::now();
    emit player->play(md5, file);
    const bool heard = QTest::qWaitFor([] { return first_sound.load() != 0; }, 5000);
    armed.store(false);
    player->stop(false);
    log.wait_for(PlayingLog::event(md5, false));
    if (!heard)
        return -1.0;
    const Clock::time_point sound { Clock::duration(first_sound.load()) };
    return std::chrono::duration<double, std::milli>(sound - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    audiotest::PulseTestServer pulse;
    if (!pulse.start({ "bench_sink" })) {
        std::fprintf(stderr, "PulseAudio cannot start: %s\n", qPrintable(pulse.error()));
        return 1;
    }
    QTemporaryDir dir;
    const QString tone = dir.filePath(QStringLiteral("tone.mp3"));
    audiotest::use_store_in(dir.path());
    if (!audiotest::make_tone(tone, 440, 0.5)) {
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
    player->switch_device(index);

    const double opening = one_play(player, QStringLiteral("warm-up"), tone);
    // A PulseAudio null sink holds up a new stream for a second or two after its first
    // buffers; the measured plays start once it runs.
    QTest::qWait(3000);
    const auto device = player->current_device();
    const double buffer_ms = 1000.0 * device->frames_per_buffer() / device->rate();
    std::vector<double> latencies;
    for (int i = 0; i < 100; ++i) {
        // Plays come at any moment of the device's cycle, not in step with it.
        QTest::qWait(QRandomGenerator::global()->bounded(static_cast<int>(buffer_ms) + 1));
        latencies.push_back(one_play(player, QStringLiteral("p%1").arg(i), tone));
    }
    if (opening < 0 || *std::min_element(latencies.begin(), latencies.end()) < 0) {
        std::fprintf(stderr, "a play was never heard\n");
        return 1;
    }
    std::printf(
        "start latency, play to first sound handed to PortAudio, 100 plays on PulseAudio\n");
    std::printf("  device buffer:             %6.1f ms (%lu frames at %.0f Hz)\n", buffer_ms,
        device->frames_per_buffer(), static_cast<double>(device->rate()));
    std::printf("  median:                    %6.1f ms\n", median(latencies));
    std::printf("  worst:                     %6.1f ms\n",
        *std::max_element(latencies.begin(), latencies.end()));
    std::printf("  first play (opens stream): %6.1f ms\n", opening);
    std::printf(
        "  aim: at most one buffer + 5 ms = %.1f ms (an effect's first sound leaves with the "
        "device's next buffer)\n",
        buffer_ms + 5.0);
    audiotest::run_exit_path();
    return 0;
}
