/*
 * Reads this process's counters from Linux's /proc files: bytes read so far, the peak resident
 * memory, and a reset of that peak through clear_refs. Each reader returns -1 when its file cannot
 * be opened or its line is missing.
 */
#include "ProcessIo.h"

#include <QByteArray>
#include <QFile>

namespace kotest {

qint64 bytes_read_by_process()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    // Only the first rchar line counts. A value that does not parse becomes 0 through toLongLong.
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

} // namespace kotest

namespace kotest {

qint64 peak_resident_bytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // "VmHWM:     1234 kB"
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

bool reset_peak_resident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace kotest
