#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <set>

// How a process's threads are scheduled, read from /proc/<pid>/task/*/stat (policy and real-time
// priority), to say whether a contender was granted real-time scheduling while it played.
struct ThreadScheduling {
    int threads = 0;
    // "name:SCHED_FIFO 10" for each thread under a real-time policy.
    QStringList realtime;

    bool any_realtime() const { return !realtime.isEmpty(); }
    // "none of 7 threads" or "2 of 9 threads: alsa-pulse:SCHED_RR 5, ..."
    QString summary() const;
};

ThreadScheduling thread_scheduling(qint64 pid);
// The processes whose command name (comm) is the name and one of whose arguments contains the
// text (other programs on the machine may run the same commands; xbindkeys detaches what it
// starts, so parentage does not tell).
QList<qint64> processes_named(const QString &name, const QString &argument_part);

// What the processes of some contenders had, over several looks while they played (a paplay
// of a short effect lives a fraction of a second): how many were seen, and every real-time
// thread any of them had. Looks are taken on demand, so that no watcher loads the machine while
// the contenders are timed.
class SchedulingLog {
public:
    // Notes the scheduling of the processes under the name.
    void look(const QString &name, const QList<qint64> &pids);
    // "seen in 50 processes, no real-time thread" or "... real-time threads: name:SCHED_RR 5".
    QString summary(const QString &name) const;
    bool any_realtime(const QString &name) const;

private:
    struct Seen {
        std::set<qint64> pids;
        std::set<QString> realtime;
    };
    std::map<QString, Seen> m_seen;
};
