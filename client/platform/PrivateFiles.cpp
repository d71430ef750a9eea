#include "PrivateFiles.h"

#include <QFile>

#include <cerrno>
#include <climits>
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

constexpr int kMostLinks = 40;

// What the link at `link` names, as a path from where `link` is looked up: a relative target
// is taken from the link's folder. Empty, with errno set, when it cannot be read.
QByteArray link_target(const QByteArray &link)
{
    QByteArray target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(link.constData(), target.data(), target.size());
    if (length < 0)
        return QByteArray();
    if (length >= target.size()) {
        errno = ENAMETOOLONG;
        return QByteArray();
    }
    target.truncate(static_cast<int>(length));
    if (target.isEmpty()) {
        errno = ENOENT;
        return QByteArray();
    }
    if (target.startsWith('/'))
        return target;
    const int slash = link.lastIndexOf('/');
    return slash < 0 ? target : link.left(slash + 1) + target;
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
    QByteArray file = path;
    // As many links as the system follows in one path: more fail there too.
    for (int links = 0; links <= kMostLinks; ++links) {
        // O_EXCL: a file or link already there is neither opened nor followed.
        const int descriptor
            = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0600);
        if (descriptor >= 0) {
            ::close(descriptor);
            return QString();
        }
        if (errno != EEXIST)
            return error_text(errno);
        // A link that leads nowhere yet: whoever opens the path next (SQLite) would make the
        // file it names with the umask's mode, so that file is made here instead.
        struct stat facts { };
        if (::lstat(file.constData(), &facts) != 0 || !S_ISLNK(facts.st_mode))
            return QString();
        if (::stat(file.constData(), &facts) == 0 || errno != ENOENT)
            return QString();
        const QByteArray target = link_target(file);
        if (target.isEmpty())
            return error_text(errno);
        file = target;
    }
    return error_text(ELOOP);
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
