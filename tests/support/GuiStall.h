#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <time.h>

// How long one piece of outside input (a server's reply) may hold the GUI thread, and how a
// test measures it: the call that applies the input, then the events it posted (layout,
// painting), together, in the GUI thread's own processor time: the test's own waiting never
// counts, and neither do other programs that a loaded machine runs meanwhile.
namespace kotest {

#if defined(__SANITIZE_ADDRESS__)
constexpr int sanitizer_slowdown = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int sanitizer_slowdown = 4;
#else
constexpr int sanitizer_slowdown = 1;
#endif
#else
constexpr int sanitizer_slowdown = 1;
#endif

// The bound the program keeps to (0.3 s); AddressSanitizer makes widget code several times
// slower, so its builds allow that much more. Tests pair it with a count of what was built.
constexpr qint64 gui_stall_bound_ms = 300 * sanitizer_slowdown;

inline qint64 thread_cpu_ms()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Milliseconds of this thread's processor time that apply() and the handling of what it posted
// took.
template <typename Apply> qint64 gui_thread_ms(Apply &&apply)
{
    const qint64 start = thread_cpu_ms();
    apply();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return thread_cpu_ms() - start;
}

// Watches the GUI thread's event loop, nested loops included, through a timer that fires every
// few milliseconds: the longest stretch between two of its turns is the longest the thread was
// held. Wall-clock time, so it also guards waits that use no processor time.
class LoopWatch : public QObject {
public:
    LoopWatch()
    {
        connect(&m_tick, &QTimer::timeout, this,
            [this] { m_longest_ms = qMax(m_longest_ms, m_since.restart()); });
        m_tick.start(5);
        m_since.start();
    }
    // The stretch still open counts: a thread held until just now has not turned since.
    qint64 longest_ms() const { return qMax(m_longest_ms, m_since.elapsed()); }

private:
    QTimer m_tick;
    QElapsedTimer m_since;
    qint64 m_longest_ms = 0;
};

} // namespace kotest
