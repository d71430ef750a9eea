#include "PrivateFiles.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ko::platform {

namespace {
constexpr mode_t kOwnerOnly = S_IRWXU;
constexpr mode_t kGroupAndOthers = S_IRWXG | S_IRWXO;

QString error_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool make_private_path(const QByteArray &folder)
{
    struct stat facts { };
    if (::stat(folder.constData(), &facts) == 0)
        return S_ISDIR(facts.st_mode);
    if (errno != ENOENT)
        return false;
    const int slash = folder.lastIndexOf('/');
    if (slash > 0 && !make_private_path(folder.left(slash)))
        return false;
    // Another process may make it at the same moment: then it is there, made by them.
    return ::mkdir(folder.constData(), kOwnerOnly) == 0 || errno == EEXIST;
}
} // namespace

bool makePrivatePath(const QString &folder)
{
    QByteArray path = QFile::encodeName(folder);
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return !path.isEmpty() && make_private_path(path);
}

QString createPrivateFile(const QByteArray &path)
{
    // O_EXCL: a file or link already there is neither opened nor followed.
    const int descriptor
        = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0600);
    if (descriptor < 0)
        return errno == EEXIST ? QString() : error_text(errno);
    ::close(descriptor);
    return QString();
}

QString tightenPrivateFile(const QByteArray &path)
{
    struct stat facts { };
    if (::stat(path.constData(), &facts) != 0)
        return errno == ENOENT ? QString() : error_text(errno);
    if (!S_ISREG(facts.st_mode) || (facts.st_mode & kGroupAndOthers) == 0)
        return QString();
    if (::chmod(path.constData(), facts.st_mode & 07777 & ~kGroupAndOthers) != 0)
        return error_text(errno);
    return QString();
}

PathKind pathKind(const QByteArray &path)
{
    struct stat facts { };
    if (::stat(path.constData(), &facts) != 0)
        return PathKind::Missing;
    if (S_ISREG(facts.st_mode))
        return PathKind::RegularFile;
    if (S_ISDIR(facts.st_mode))
        return PathKind::Folder;
    return PathKind::Other;
}

bool isReadOnlyFile(const QByteArray &path)
{
    struct stat facts { };
    if (::stat(path.constData(), &facts) != 0)
        return false;
    return (facts.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0
        || ::access(path.constData(), W_OK) != 0;
}

} // namespace ko::platform
