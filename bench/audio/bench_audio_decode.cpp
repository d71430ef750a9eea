// Decode cost: the engine's callback path (fill_output in device-sized buffers) pulling a
// three-minute MP3 as fast as it can, next to the ffmpeg program decoding the same file to the
// same float stereo at 48 kHz.
#include "AudioTestEnvironment.h"
#include "AudioTestFiles.h"
#include "QAnchorSigBus.h"
#include "QEffectPlayer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int runs = 5;

double engine_seconds(QDirectSoundDevice &device, const QString &mp3, qint64 *frames)
{
    std::vector<float> buffer(device.frames_per_buffer() * 2);
    QElapsedTimer timer;
    timer.start();
    if (device.open_audio(mp3.toUtf8(), QStringLiteral("bench")) != AudioError::None)
        return -1.0;
    *frames = 0;
    while (device.state() == QDirectSoundDevice::Playing)
        *frames += static_cast<qint64>(
            device.fill_output(buffer.data(), device.frames_per_buffer(), 1.0f));
    return timer.nsecsElapsed() / 1e9;
}

double ffmpeg_seconds(const QString &mp3)
{
    QElapsedTimer timer;
    timer.start();
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
        { "-nostdin", "-loglevel", "error", "-i", mp3, "-f", "f32le", "-ac", "2", "-ar", "48000",
            "-y", "/dev/null" });
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
        return -1.0;
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A device at 48 kHz that discards what it gets; no stream is opened, the bench pulls itself.
    audiotest::AlsaNullDevices alsa({ { "bench_48k", 48000 } });
    QTemporaryDir dir;
    const QString mp3 = dir.filePath(QStringLiteral("three_minutes.mp3"));
    if (!alsa.is_valid() || !audiotest::make_tone(mp3, 440, 180.0)) {
        std::fprintf(stderr, "cannot make the test file\n");
        return 1;
    }

    QAnchorSigBus::instance();
    QSharedPointer<QDirectSoundDevice> device;
    for (const auto &candidate : QEffectPlayer::instance()->devices()) {
        if (candidate->name() == QLatin1String("bench_48k"))
            device = candidate;
    }
    if (!device || !device->prepare_output_params() || device->rate() != 48000.0f) {
        std::fprintf(stderr, "no 48 kHz null device\n");
        return 1;
    }

    std::vector<double> engine;
    std::vector<double> reference;
    qint64 frames = 0;
    for (int i = 0; i < runs; ++i) {
        engine.push_back(engine_seconds(*device, mp3, &frames));
        reference.push_back(ffmpeg_seconds(mp3));
    }
    const double best_engine = *std::min_element(engine.begin(), engine.end());
    const double best_ffmpeg = *std::min_element(reference.begin(), reference.end());
    if (best_engine < 0 || best_ffmpeg < 0) {
        std::fprintf(stderr, "a decode failed\n");
        return 1;
    }
    std::printf("decoding a 3-minute MP3 to float stereo at 48 kHz, best of %d runs\n", runs);
    std::printf("  engine (fill_output, %lu-frame buffers): %8.1f ms  (%lld frames)\n",
        device->frames_per_buffer(), best_engine * 1000, static_cast<long long>(frames));
    std::printf("  ffmpeg -f f32le -ac 2 -ar 48000:          %8.1f ms  (whole program)\n",
        best_ffmpeg * 1000);
    std::printf("  ratio engine / ffmpeg: %.2f (aim: at most 1.20)\n", best_engine / best_ffmpeg);
    audiotest::run_exit_path();
    return 0;
}
