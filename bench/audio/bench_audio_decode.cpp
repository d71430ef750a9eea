// Decode cost: the engine's callback path (fill_output in 1024-frame buffers) pulling a
// three-minute MP3 as fast as it can, next to the ffmpeg program decoding the same file to the
// same float stereo at 48 kHz.
#include "AudioTestEnvironment.h"
#include "AudioTestFiles.h"
#include "BenchReport.h"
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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

constexpr int runs = 7;
// What PortAudio's ALSA host picks when the engine leaves the buffer size to it.
constexpr unsigned long buffer_frames = 1024;

double engine_seconds(QDirectSoundDevice &device, const QString &mp3, qint64 *frames)
{
    std::vector<float> buffer(buffer_frames * 2);
    QElapsedTimer timer;
    timer.start();
    if (device.open_audio(mp3.toUtf8(), QStringLiteral("bench")) != AudioError::None)
        return -1.0;
    *frames = 0;
    while (device.state() == QDirectSoundDevice::Playing)
        *frames += static_cast<qint64>(device.fill_output(buffer.data(), buffer_frames, 1.0f));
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

    // Like with like: ffmpeg is timed as a whole program, so its start-up is measured on a file
    // of a tenth of a second and taken off; the engine runs in this process and has none.
    const QString blip = dir.filePath(QStringLiteral("blip.mp3"));
    if (!audiotest::make_tone(blip, 440, 0.1)) {
        std::fprintf(stderr, "cannot make the test file\n");
        return 1;
    }
    std::vector<double> engine;
    std::vector<double> reference;
    qint64 frames = 0;
    for (int i = 0; i < runs; ++i) {
        engine.push_back(engine_seconds(*device, mp3, &frames));
        reference.push_back(ffmpeg_seconds(mp3) - ffmpeg_seconds(blip));
    }
    const double engine_median = median(engine);
    const double ffmpeg_median = median(reference);
    if (*std::min_element(engine.begin(), engine.end()) < 0 || ffmpeg_median <= 0) {
        std::fprintf(stderr, "a decode failed\n");
        return 1;
    }
    std::printf("decoding a 3-minute MP3 to float stereo at 48 kHz, median of %d runs\n", runs);
    std::printf("  engine (fill_output, %lu-frame buffers): %8.1f ms  (%lld frames)\n",
        buffer_frames, engine_median * 1000, static_cast<long long>(frames));
    std::printf("  ffmpeg -f f32le -ac 2 -ar 48000:          %8.1f ms  (start-up taken off)\n",
        ffmpeg_median * 1000);
    audiotest::run_exit_path();
    return bench_report("MP3 decode, 3 min to 48 kHz float (median)", engine_median * 1000, "ms",
        ffmpeg_median * 1000, "ratio <= 1.20", engine_median <= 1.2 * ffmpeg_median);
}
