#include "RegularFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ko::platform {

QString openRegularFile(QFile &file, const QString &path, QIODevice::OpenMode mode)
{
    const bool reads = mode.testFlag(QIODevice::ReadOnly);
    const bool writes = mode.testFlag(QIODevice::WriteOnly);
    int flags = O_NONBLOCK | O_CLOEXEC;
    if (writes) {
        flags |= (reads ? O_RDWR : O_WRONLY) | O_CREAT;
        if (mode.testFlag(QIODevice::Append))
            flags |= O_APPEND;
        if (mode.testFlag(QIODevice::Truncate))
            flags |= O_TRUNC;
    } else {
        flags |= O_RDONLY;
    }
    const int descriptor = ::open(QFile::encodeName(path).constData(), flags, 0666);
    if (descriptor < 0) {
        // A FIFO opened for writing without a reader, or a socket: never a regular file.
        if (errno == ENXIO)
            return QStringLiteral("not a regular file");
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    struct stat opened { };
    if (::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(descriptor);
        return QStringLiteral("not a regular file");
    }
    // O_NONBLOCK stays: it changes nothing for a regular file.
    if (!file.open(descriptor, mode, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return file.errorString();
    }
    return QString();
}

} // namespace ko::platform
