/*
 * Times calls into the output on a thread of its own: each outermost Call stamps its start, and
 * one left unanswered past kStuckCallLimit sets the stuck flag and runs on_stuck, once per call;
 * the call's end clears the flag.
 */
#include "OutputWatch.h"

OutputWatch::OutputWatch(std::function<void()> on_stuck)
    : m_on_stuck(std::move(on_stuck))
    , m_thread([this] { run(); })
{ }

OutputWatch::~OutputWatch()
{
    quit();
}

OutputWatch::Call::Call(OutputWatch &watch)
    : m_watch(watch)
{
    // Nested calls only count depth; just the outermost one is timed.
    if (m_watch.m_depth++ > 0)
        return;
    const std::lock_guard guard(m_watch.m_mutex);
    m_watch.m_since = std::chrono::steady_clock::now();
    ++m_watch.m_serial;
    m_watch.m_wake.notify_all();
}

OutputWatch::Call::~Call()
{
    if (--m_watch.m_depth > 0)
        return;
    const std::lock_guard guard(m_watch.m_mutex);
    m_watch.m_since.reset();
    m_watch.m_stuck.store(false); // the output answered again
    m_watch.m_wake.notify_all();
}

void OutputWatch::quit()
{
    if (!m_thread.joinable())
        return;
    {
        const std::lock_guard guard(m_mutex);
        m_quit = true;
        m_wake.notify_all();
    }
    m_thread.join();
}

void OutputWatch::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        if (!m_since) {
            m_wake.wait(lock);
            continue;
        }
        // The serial tells this call from a later one that began after it ended, so the wait
        // starts over on the new call's time.
        const unsigned long long serial = m_serial;
        const auto answered = [this, serial] { return m_quit || !m_since || m_serial != serial; };
        if (m_wake.wait_until(lock, *m_since + kStuckCallLimit, answered))
            continue;
        m_stuck.store(true);
        // on_stuck runs unlocked, so a Call ending meanwhile is not held up.
        lock.unlock();
        m_on_stuck();
        lock.lock();
        m_wake.wait(lock, answered);
    }
}
