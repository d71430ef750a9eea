#pragma once

#include <QString>

#include <sys/types.h>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// parec on a PulseAudio sink's monitor, as float stereo at 48 kHz, read as it arrives on a thread
// of its own, which notes the monotonic time at which each chunk arrives and how many frames had
// arrived by then.
//
// Clocks. Frame n of the recording left the sink at t0 + n / rate, with t0 the moment frame 0
// left it. A chunk cannot arrive before its last frame left the sink, so t0 is at most
// (arrival time - frames so far / rate) for every chunk; the smallest of those is the estimate,
// late by the quickest delivery of a chunk. But the sink's clock drifts against the monotonic
// one (48,011 frames a second measured where 48,000 were asked for), so one t0 for a whole
// recording dates early frames up to milliseconds too early and understates their latency. t0
// is therefore estimated per moment, from the chunks that arrived within a few seconds of it,
// where the drift is below a tenth of a millisecond: then the estimate errs only late.
class SinkRecorder {
public:
    static constexpr double kRate = 48000.0;

    SinkRecorder() = default;
    ~SinkRecorder() { stop(); }
    SinkRecorder(const SinkRecorder &) = delete;
    SinkRecorder &operator=(const SinkRecorder &) = delete;

    // Records the sink's monitor; returns once the first tenth of a second is in.
    bool start(const QString &sink);
    void stop();

    long frames() const;
    std::vector<float> samples() const;
    // Seconds on the monotonic clock at which frame 0 left the sink, as seen from chunks that
    // arrived near the moment `around` (seconds on the monotonic clock).
    double origin_near(double around) const;

    static double now(); // seconds on the monotonic clock

private:
    void read_all();

    pid_t m_pid = -1;
    int m_fd = -1;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::vector<float> m_samples;
    std::vector<std::pair<double, long>> m_arrivals; // (time, frames so far) per chunk
};
