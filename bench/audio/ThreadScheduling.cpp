/*
 * Reads /proc to find processes by command name and argument, and to list which of a process's
 * threads run under a real-time policy. thread_scheduling parses each thread's stat line.
 * SchedulingLog gathers those results per name over repeated looks, so processes that come and go
 * between looks still show in its summary.
 */
#include "ThreadScheduling.h"

#include <QDir>
#include <QFile>

namespace {

QByteArray read_small(const QString &path)
{
    QFile file(path);
    // Reads at most 4096 bytes; a file that cannot be opened, such as that of a thread that has
    // exited, gives an empty array.
    return file.open(QIODevice::ReadOnly) ? file.read(4096) : QByteArray();
}

const char *policy_name(int policy)
{
    // 1 and 2 are the Linux values of SCHED_FIFO and SCHED_RR; any other policy is not counted as
    // real-time here.
    switch (policy) {
    case 1:
        return "SCHED_FIFO";
    case 2:
        return "SCHED_RR";
    default:
        return nullptr;
    }
}

} // namespace

QString ThreadScheduling::summary() const
{
    if (realtime.isEmpty())
        return QStringLiteral("none of %1 threads").arg(threads);
    return QStringLiteral("%1 of %2 threads: %3")
        .arg(realtime.size())
        .arg(threads)
        .arg(realtime.join(QStringLiteral(", ")));
}

ThreadScheduling thread_scheduling(qint64 pid)
{
    ThreadScheduling result;
    const QString base = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray stat
            = read_small(base + QLatin1Char('/') + task + QStringLiteral("/stat"));
        // The thread's name sits in parentheses and may itself hold spaces or parentheses, so the
        // last ')' ends it.
        const int open = stat.indexOf('(');
        const int close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        // A thread whose stat is too short is still counted, just not judged.
        ++result.threads;
        // After the parenthesis: state is field 3; rt_priority 40 and policy 41.
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        // mid(close + 2) skips the ') ', so index 0 is field 3 and fields 40 and 41 are indices 37
        // and 38.
        if (fields.size() <= 38)
            continue;
        // Each entry reads as name:policy priority, for example "name:SCHED_FIFO 5" for a FIFO
        // thread at priority 5.
        if (const char *policy = policy_name(fields.at(38).toInt()))
            result.realtime << QStringLiteral("%1:%2 %3")
                                   .arg(QString::fromUtf8(stat.mid(open + 1, close - open - 1)),
                                       QLatin1String(policy), QString::fromLatin1(fields.at(37)));
    }
    return result;
}

QList<qint64> processes_named(const QString &name, const QString &argument_part)
{
    QList<qint64> pids;
    const QByteArray wanted = name.toUtf8();
    const QByteArray part = argument_part.toUtf8();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // comm is matched exactly once its newline is trimmed; the argument part need only occur
        // somewhere in the raw cmdline bytes.
        if (number && read_small(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed() == wanted
            && read_small(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains(part))
            pids << pid;
    }
    return pids;
}

void SchedulingLog::look(const QString &name, const QList<qint64> &pids)
{
    // operator[] makes an entry even when pids is empty, and summary reports such an entry as
    // never seen running.
    Seen &seen = m_seen[name];
    for (const qint64 pid : pids) {
        const ThreadScheduling scheduling = thread_scheduling(pid);
        seen.pids.insert(pid);
        // Pids and real-time threads both gather across every look at this name.
        seen.realtime.insert(scheduling.realtime.cbegin(), scheduling.realtime.cend());
    }
}

QString SchedulingLog::summary(const QString &name) const
{
    const auto it = m_seen.find(name);
    if (it == m_seen.end() || it->second.pids.empty())
        return QStringLiteral("never seen running");
    const QStringList realtime(it->second.realtime.cbegin(), it->second.realtime.cend());
    return QStringLiteral("seen in %1 processes, %2")
        .arg(it->second.pids.size())
        .arg(realtime.isEmpty()
                ? QStringLiteral("no real-time thread")
                : QStringLiteral("real-time threads: ") + realtime.join(QStringLiteral(", ")));
}

bool SchedulingLog::any_realtime(const QString &name) const
{
    const auto it = m_seen.find(name);
    return it != m_seen.end() && !it->second.realtime.empty();
}
