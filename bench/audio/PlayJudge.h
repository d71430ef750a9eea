#pragma once

#include <vector>

class SinkRecorder;

// Plays judged from a sink's recording: when each was first heard after its request, and whether
// it then ran for the effect's length. A dropout is an effect not heard before the next request
// (or within 2 s), 2 ms of silence inside it, or more than 3 ms of it missing.
struct PlayResults {
    std::vector<double> latencies_ms; // of the plays heard
    int dropouts = 0;
    int gaps = 0;
    int short_ones = 0;
    int unheard = 0;
    int plays = 0;

    double median() const { return percentile(0.5); }
    double p95() const { return percentile(0.95); }
    double worst() const;
    double percentile(double p) const;
};

// Judges plays of an effect of effect_seconds requested at the given moments (seconds on the
// monotonic clock, ascending), each dated with the recorder's origin near it, into results.
// Requests of something else on the same sink (others) end a play's window too.
void judge_plays(const SinkRecorder &recorder, const std::vector<double> &requests,
    double effect_seconds, PlayResults *results, const std::vector<double> &others = {});
