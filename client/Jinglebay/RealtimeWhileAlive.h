#pragma once

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <pthread.h>
#include <sched.h>
#endif

// Gives the calling thread the lowest real-time priority while it lives, when it has the right
// to (root, CAP_SYS_NICE, RLIMIT_RTPRIO); otherwise nothing changes.
class RealtimeWhileAlive {
public:
    RealtimeWhileAlive()
    {
#ifdef Q_OS_LINUX
        sched_param param {};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        m_raised = pthread_getschedparam(pthread_self(), &m_policy, &m_param) == 0
            && pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
#endif
    }
    ~RealtimeWhileAlive()
    {
#ifdef Q_OS_LINUX
        if (m_raised)
            pthread_setschedparam(pthread_self(), m_policy, &m_param);
#endif
    }
    RealtimeWhileAlive(const RealtimeWhileAlive &) = delete;
    RealtimeWhileAlive &operator=(const RealtimeWhileAlive &) = delete;

private:
#ifdef Q_OS_LINUX
    bool m_raised = false;
    int m_policy = SCHED_OTHER;
    sched_param m_param {};
#endif
};
