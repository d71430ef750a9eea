#include "FifoWaits.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace kotest {

QList<qint64> fifo_openers(qint64 pid)
{
    QList<qint64> openers;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile wchan(tasks + QLatin1Char('/') + tid + QStringLiteral("/wchan"));
        // Where the kernel holds the thread asleep: opening a FIFO that has no writer.
        if (wchan.open(QIODevice::ReadOnly) && wchan.readAll() == "wait_for_partner")
            openers << tid.toLongLong();
    }
    return openers;
}

bool answer_fifo(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace kotest
