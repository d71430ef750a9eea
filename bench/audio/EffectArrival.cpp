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
// How far into the file's opening a first sound is looked for: 60 ms.
constexpr long kHeadSearchFrames = 2880;
// A pause at least this long separates the sound before it from the sound after the resume.
constexpr long kPauseFrames = 14400; // 0.3 s

double difference(const std::vector<float> &a, long a_from, const std::vector<float> &b, long b_from)
{
    double sum = 0;
    for (long i = 0; i < 2 * kEndFrames; ++i) {
        const double d = a[static_cast<size_t>(2 * a_from + i)] - b[static_cast<size_t>(2 * b_from + i)];
        sum += d * d;
    }
    return std::sqrt(sum / (2 * kEndFrames));
}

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

long locate_in_file(
    const std::vector<float> &recorded, long from, const EffectSound &file, long earliest, long latest)
{
    if (from < 0 || static_cast<size_t>(from + kEndFrames) * 2 > recorded.size())
        return -1;
    const long file_frames = static_cast<long>(file.stereo.size() / 2);
    long best = -1;
    double least = kOtherSound;
    for (long at = std::max(0L, earliest); at <= std::min(latest, file_frames - kEndFrames); ++at) {
        const double d = difference(recorded, from, file.stereo, at);
        if (d < least) {
            least = d;
            best = at;
        }
    }
    return best;
}

PausedArrival judge_pause(
    const SinkRecorder &recorder, double request, double until, const EffectSound &file)
{
    PausedArrival paused;
    const double origin = recorder.origin_near(request);
    const auto from = static_cast<long>((request - origin) * SinkRecorder::kRate);
    const auto to = static_cast<long>((until - origin) * SinkRecorder::kRate);
    const std::vector<float> stereo = recorder.samples(from, to);
    const long frames = static_cast<long>(stereo.size() / 2);
    long first = 0;
    while (first < frames && !loud(stereo, static_cast<size_t>(first)))
        ++first;
    // The pause: the first quiet run of kPauseFrames after the first sound.
    long stop = -1;
    long quiet = 0;
    long resume = -1;
    for (long f = first; f < frames; ++f) {
        if (!loud(stereo, static_cast<size_t>(f))) {
            if (++quiet == kPauseFrames && stop < 0)
                stop = f + 1 - quiet;
            continue;
        }
        if (stop >= 0) {
            resume = f;
            break;
        }
        quiet = 0;
    }
    if (first >= frames)
        return paused;
    paused.unjudged = "no pause heard";
    if (stop < 0 || resume < 0 || stop - first < kEndFrames)
        return paused;
    // Where the sound before the pause ended, near where its length says, and where the sound
    // after the resume began, near that.
    const long expected_stop = file.first_frame + (stop - first);
    const long stop_window
        = locate_in_file(stereo, stop - kEndFrames, file, expected_stop - kEndFrames - 9600,
            expected_stop - kEndFrames + 9600);
    paused.unjudged = "the sound before the pause is not the file's";
    if (stop_window < 0)
        return paused;
    paused.unjudged = "the sound after the resume is not the file's";
    paused.stopped_at = stop_window + kEndFrames;
    paused.resumed_at
        = locate_in_file(stereo, resume, file, paused.stopped_at - 9600, paused.stopped_at + 9600);
    paused.judged = paused.resumed_at >= 0;
    return paused;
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
    const long opening = locate_in_file(
        stereo, first, file, file.first_frame - 4, file.first_frame + kHeadSearchFrames);
    arrival.head_missing_ms = opening < 0
        ? NAN
        : std::max(0.0, 1000.0 * (opening - file.first_frame) / SinkRecorder::kRate);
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
    sound.stereo = stereo;
    sound.first_frame = static_cast<long>(first);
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
