/*
 * Cuts one recording of a sink into a window per requested play and, in each, finds the first and
 * last loud frame and the longest silence between them. From these it counts plays unheard, plays
 * with a gap and plays cut short, and keeps each heard play's latency for the percentiles. Every
 * window is dated with the recorder's origin near its own request.
 */
#include "PlayJudge.h"

#include "SinkRecorder.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kSilence = 0.002f; // the test tones' amplitude is 0.125
constexpr long kGapFrames = 96; // 2 ms
constexpr long kShortFrames = 144; // 3 ms
constexpr double kHeardWithin = 2.0;

} // namespace

double PlayResults::percentile(double p) const
{
    if (latencies_ms.empty())
        return NAN;
    std::vector<double> sorted = latencies_ms;
    std::sort(sorted.begin(), sorted.end());
    // The index is floor(p * size), capped at the last: with 20 latencies p95 takes index 19, the
    // largest, and the median of 4 takes index 2, the upper of the middle two.
    const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()));
    return sorted[index];
}

double PlayResults::worst() const
{
    return latencies_ms.empty() ? NAN : *std::max_element(latencies_ms.begin(), latencies_ms.end());
}

void judge_plays(const SinkRecorder &recorder, const std::vector<double> &requests,
    double effect_seconds, PlayResults *results, const std::vector<double> &others)
{
    const std::vector<float> recording = recorder.samples();
    const long total = static_cast<long>(recording.size() / 2);
    auto loud = [&](long frame) {
        return std::fabs(recording[2 * frame]) > kSilence
            || std::fabs(recording[2 * frame + 1]) > kSilence;
    };
    const auto effect_frames = static_cast<long>(effect_seconds * SinkRecorder::kRate);
    for (size_t i = 0; i < requests.size(); ++i) {
        const double origin = recorder.origin_near(requests[i]);
        auto frame_at = [&](double t) {
            // Clamped so that moments before the recording or past what has arrived give an empty
            // or shortened window instead of reading outside it.
            return std::clamp(static_cast<long>((t - origin) * SinkRecorder::kRate), 0L, total);
        };
        const long from = frame_at(requests[i]);
        double until = requests[i] + kHeardWithin;
        if (i + 1 < requests.size())
            until = std::min(until, requests[i + 1]);
        // others must be ascending: the first other request after this one ends the window.
        const auto other = std::upper_bound(others.begin(), others.end(), requests[i]);
        if (other != others.end())
            until = std::min(until, *other);
        const long to = frame_at(until);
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
        ++results->plays;
        if (first < 0) {
            // An unheard play counts as a dropout and adds no latency.
            ++results->dropouts;
            ++results->unheard;
            continue;
        }
        results->latencies_ms.push_back(
            1000.0 * (origin + static_cast<double>(first) / SinkRecorder::kRate - requests[i]));
        const bool gap = longest_quiet >= kGapFrames;
        // For a 0.5 s effect of 24000 frames, a play must sound from first to last for at least
        // 23856 frames.
        const bool shortened = last - first + 1 < effect_frames - kShortFrames;
        results->gaps += gap;
        results->short_ones += shortened;
        // A play with both a gap and a short length counts as one dropout.
        results->dropouts += gap || shortened;
    }
}
