#pragma once

#include <QCoreApplication>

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

} // namespace kotest
