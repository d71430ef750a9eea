#include "PeakMemory.h"

#include <QFile>

namespace peakmemory {

namespace {

qint64 g_base = -1;

// One "Vm...:  N kB" field of /proc/self/status, in bytes; -1 when absent.
qint64 field_bytes(const QByteArray &name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = name + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (!line.startsWith(key))
            continue;
        bool ok = false;
        const qint64 kib = line.mid(key.size()).simplified().split(' ').value(0).toLongLong(&ok);
        return ok ? kib * 1024 : -1;
    }
    return -1;
}

} // namespace

bool restart()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // 5 resets the peak (VmHWM) to the present resident set.
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return false;
    clear.close();
    g_base = field_bytes("VmRSS");
    return g_base >= 0;
}

qint64 rise()
{
    const qint64 peak = field_bytes("VmHWM");
    return g_base < 0 || peak < 0 ? -1 : peak - g_base;
}

} // namespace peakmemory
