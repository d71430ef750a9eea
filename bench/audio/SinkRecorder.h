#pragma once

#include <QString>

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// What a PulseAudio sink plays, as float stereo at 48 kHz, read as it arrives on a thread of its
// own, which notes the monotonic time at which each chunk arrives and how many frames had arrived
// by then. Either parec on a sink's monitor, or the FIFO of a pipe sink read directly: the pipe
// sink writes every frame, silence included, in blocks of about 10 ms as a sound card would take
// them, where a null sink's monitor can lose the head of a stream.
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
    // Reads the FIFO a pipe sink writes into (float32le, stereo, 48 kHz); returns once the first
    // tenth of a second is in. Such a sink writes each block ahead, when its first frame falls
    // due: frames are dated by that, the moment the sink hands them over. Its block follows the
    // latency its streams ask for (about 10 ms idle, more behind a deep stream), so these dates
    // run early by up to a block: compare first sounds only between plays with the same
    // streams; counts of frames (holes, lengths) are exact.
    bool start_fifo(const QString &path);
    void stop();

    long frames() const;
    std::vector<float> samples() const;
    // The interleaved samples of frames [from, to), clamped to what has arrived.
    std::vector<float> samples(long from, long to) const;
    // Seconds on the monotonic clock at which frame 0 left the sink, as seen from chunks that
    // arrived near the moment `around` (seconds on the monotonic clock).
    double origin_near(double around) const;

    static double now(); // seconds on the monotonic clock

private:
    void read_all();

    bool start_reading(int fd);

    pid_t m_pid = -1;
    int m_fd = -1;
    std::atomic<bool> m_stopping { false };
    bool m_dated_by_first_frame = false; // a chunk dates its first frame, not its last
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::vector<float> m_samples;
    std::vector<std::pair<double, long>> m_arrivals; // (time, frames so far) per chunk
};
