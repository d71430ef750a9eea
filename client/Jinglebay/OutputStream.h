#pragma once

#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

// A device's PortAudio output stream, one at a time: opened, started, stopped, closed. Used by
// the device thread only (the caller serialises it).
//
// A stream belongs to the sound server connection it was opened on, and a server restarted since
// (crashed, stopped, restarted by the desktop) leaves that connection dead: starting a stopped
// stream again there never returns, and a start that fails there can leave PortAudio's own lock
// held, which closing the stream then ends the process on. So a stream is started only fresh,
// or again right after the play that stopped it; one stopped earlier is closed and the next play
// opens a new one, on the server of its time.
//
// A start that does not come back anyway costs that one start, not the device: each runs on a
// thread of the stream's own and is waited for a bounded time. One that does not come back in
// time is left behind with its stream, which is never closed or freed under it (a few at most),
// and the next start opens a fresh stream on a fresh thread. The callbacks reach the device
// through a link that is cut when its stream is left behind, and never two at once, so a start
// that comes back late plays nothing beside its successor.
class OutputStream {
public:
    // Refused: too many starts are left behind already; nothing was tried.
    enum class Start { Started, Failed, Hung, Refused };
    // How long a start is waited for: a sound server that answers starts a stream in milliseconds.
    static constexpr auto kStartLimit = std::chrono::milliseconds(1500);
    // Starts left behind, still not back, beyond which no start is tried (each is refused).
    static constexpr int kMostLeftBehind = 2;

    // The callbacks get `user`, while their stream is the device's.
    OutputStream(PaStreamCallback *callback, PaStreamFinishedCallback *finished, void *user);
    // Closes the stream and ends the start thread; a stream left behind stays.
    ~OutputStream();
    OutputStream(const OutputStream &) = delete;
    OutputStream &operator=(const OutputStream &) = delete;

    PaStream *handle() const { return m_stream; }
    bool is_open() const { return m_stream != nullptr; }
    bool active() const { return m_stream && Pa_IsStreamActive(m_stream) == 1; }
    // Opened and not started yet, or stopped by the play that starts it next.
    bool startable() const { return m_stream && m_phase != Phase::Running; }
    // Has been started and runs, or ran until it stopped on its own.
    bool started() const { return m_stream && m_phase == Phase::Running; }

    // Closes the stream there was and opens a new one; false when it cannot be opened.
    bool open(
        const PaStreamParameters &params, double rate, unsigned long frames, PaStreamFlags flags);
    // Stops a running stream that the same play starts again with its effect.
    void stop_for_restart();
    // The play that stopped the stream for its restart gave up: the stream is not started again.
    void restart_dropped();
    // Starts the stream (see startable()), running before_start first on the start's thread.
    // A start that did not come back in time leaves the stream behind: the device has none.
    Start start(const std::function<void()> &before_start);
    // Stops the stream for good, dropping what it has queued: the next play closes it and opens
    // a new one. False when the stop failed.
    bool halt();
    void close();

    // Starts left behind whose thread has not come back, or whose stream could not be closed.
    int left_behind() const { return m_left_behind->load(); }
    // Ends the idle start thread, for the end of the process.
    void end_start_thread();

private:
    enum class Phase { Fresh, Running, Restarting };
    struct Link;
    struct Starter;
    static int forward_callback(const void *input, void *output, unsigned long frames,
        const PaStreamCallbackTimeInfo *time, PaStreamCallbackFlags flags, void *link);
    static void forward_finished(void *link);

    PaStreamCallback *m_callback;
    PaStreamFinishedCallback *m_finished;
    void *m_user;
    PaStream *m_stream = nullptr;
    std::unique_ptr<Link> m_link;
    Phase m_phase = Phase::Fresh;
    std::shared_ptr<Starter> m_starter;
    // Held while a callback of one of this device's streams runs: never two at once.
    std::atomic<bool> m_in_callback { false };
    std::shared_ptr<std::atomic<int>> m_left_behind;
};
