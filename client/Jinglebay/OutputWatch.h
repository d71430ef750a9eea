#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// Watches the calls one thread makes to the output (open, stop, close): a call that has not come
// back in time means a frozen sound server or an output that went away. The watch then says so
// once, from a thread of its own, and the thread counts as stuck until its call comes back.
class OutputWatch {
public:
    // A call to the output that has not come back this long will not soon.
    static constexpr auto kStuckCallLimit = std::chrono::milliseconds(1500);

    // on_stuck runs on the watch's thread, once per call that does not come back in time.
    explicit OutputWatch(std::function<void()> on_stuck);
    ~OutputWatch();
    OutputWatch(const OutputWatch &) = delete;
    OutputWatch &operator=(const OutputWatch &) = delete;

    // Marks the watched thread as waiting on the output for its lifetime; calls nest.
    class Call {
    public:
        explicit Call(OutputWatch &watch);
        ~Call();
        Call(const Call &) = delete;
        Call &operator=(const Call &) = delete;

    private:
        OutputWatch &m_watch;
    };

    // True while a call has not come back in time.
    bool stuck() const { return m_stuck.load(); }
    // Ends the watch's thread, which waits on nothing outside the process.
    void quit();

private:
    void run();

    std::function<void()> m_on_stuck;
    int m_depth = 0; // the watched thread's own
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<std::chrono::steady_clock::time_point> m_since;
    unsigned long long m_serial = 0;
    bool m_quit = false;
    std::atomic<bool> m_stuck { false };
    std::thread m_thread;
};
