#include "EffectArrival.h"

#include "AudioTestFiles.h"
#include "SinkRecorder.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kSilence = 0.002f; // the sweep's amplitude is 0.25
constexpr long kHoleFrames = 96; // 2 ms
constexpr long kEndFrames = 480; // 10 ms, the head and tail compared with the file's
// Root-mean-square difference above which two ends of the sweep are not the same sound: the
// sweep's own level is 0.18, and resampling on the way leaves differences far below this.
constexpr double kOtherSound = 0.05;

bool loud(const std::vector<float> &stereo, size_t frame)
{
    return std::fabs(stereo[2 * frame]) > kSilence || std::fabs(stereo[2 * frame + 1]) > kSilence;
}

// Whether the 10 ms of sound from frame `from` are the file's end, allowing the few frames that
// resampling on the way and the silence threshold may shift it by.
bool same_sound(const std::vector<float> &stereo, long from, const std::vector<float> &file_end)
{
    constexpr long kShift = 4;
    if (file_end.size() != static_cast<size_t>(kEndFrames) * 2)
        return false;
    for (long start = from - kShift; start <= from + kShift; ++start) {
        if (start < 0 || static_cast<size_t>(start + kEndFrames) * 2 > stereo.size())
            continue;
        double sum = 0;
        for (long i = 0; i < 2 * kEndFrames; ++i) {
            const double d
                = stereo[static_cast<size_t>(2 * start + i)] - file_end[static_cast<size_t>(i)];
            sum += d * d;
        }
        if (std::sqrt(sum / (2 * kEndFrames)) < kOtherSound)
            return true;
    }
    return false;
}

} // namespace

bool EffectArrival::damaged(double tolerance_ms) const
{
    return !heard || holes > 0 || std::fabs(length_error_ms()) > tolerance_ms;
}

EffectArrival judge_arrival(
    const SinkRecorder &recorder, double request, double until, const EffectSound &file)
{
    EffectArrival arrival;
    arrival.expected_ms = file.sounding_ms;
    const double origin = recorder.origin_near(request);
    const auto from = static_cast<long>((request - origin) * SinkRecorder::kRate);
    const auto to = static_cast<long>((until - origin) * SinkRecorder::kRate);
    const std::vector<float> stereo = recorder.samples(from, to);
    const size_t frames = stereo.size() / 2;
    long first = -1;
    long last = -1;
    long quiet = 0;
    for (size_t f = 0; f < frames; ++f) {
        if (!loud(stereo, f)) {
            quiet += first >= 0;
            continue;
        }
        if (first < 0) {
            first = static_cast<long>(f);
        } else if (quiet >= kHoleFrames) {
            ++arrival.holes;
            arrival.longest_hole_ms
                = std::max(arrival.longest_hole_ms, 1000.0 * quiet / SinkRecorder::kRate);
        }
        quiet = 0;
        last = static_cast<long>(f);
    }
    if (first < 0)
        return arrival;
    arrival.heard = true;
    arrival.latency_ms
        = 1000.0 * (origin + static_cast<double>(from + first) / SinkRecorder::kRate - request);
    arrival.sounding_ms = 1000.0 * static_cast<double>(last - first + 1) / SinkRecorder::kRate;
    arrival.head_lost = !same_sound(stereo, first, file.head);
    arrival.tail_lost = !same_sound(stereo, last + 1 - kEndFrames, file.tail);
    return arrival;
}

EffectSound effect_sound(const std::vector<float> &stereo)
{
    const size_t frames = stereo.size() / 2;
    size_t first = 0;
    while (first < frames && !loud(stereo, first))
        ++first;
    size_t last = frames;
    while (last > first && !loud(stereo, last - 1))
        --last;
    EffectSound sound;
    sound.sounding_ms = 1000.0 * static_cast<double>(last - first) / SinkRecorder::kRate;
    if (last - first >= static_cast<size_t>(kEndFrames)) {
        sound.head.assign(stereo.begin() + static_cast<long>(2 * first),
            stereo.begin() + static_cast<long>(2 * first + 2 * kEndFrames));
        sound.tail.assign(stereo.begin() + static_cast<long>(2 * last - 2 * kEndFrames),
            stereo.begin() + static_cast<long>(2 * last));
    }
    return sound;
}

bool make_sweep(const QString &mp3, const QString &wav, double seconds)
{
    // Phase of a linear sweep from f0 to f1 over T: 2 pi (f0 t + (f1 - f0) t^2 / 2T).
    const QString phase
        = QStringLiteral("2*PI*(300*t+%1*t*t)").arg(2700.0 / (2.0 * seconds), 0, 'g', 12);
    const QString channel = QStringLiteral("0.25*sin(%1)").arg(phase);
    return audiotest::run_ffmpeg({ "-f", "lavfi", "-i",
               QStringLiteral("aevalsrc=%1|%1:s=48000:d=%2").arg(channel).arg(seconds), "-c:a",
               "libmp3lame", "-b:a", "128k", mp3 })
        && audiotest::run_ffmpeg({ "-i", mp3, "-ar", "48000", "-c:a", "pcm_s16le", wav });
}
