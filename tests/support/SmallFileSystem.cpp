/*
 * Gives a test a small disk it can fill: a tmpfs of a chosen size, mounted in a private mount
 * namespace on a fresh temporary folder. fill_file_system then appends to a file until the write
 * fails with no space left.
 */
#include "SmallFileSystem.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace kotest {

namespace {
// Empty until a mount succeeds; the exit handler does nothing while it is empty.
QByteArray g_mount_point;

void remove_mount_point()
{
    if (g_mount_point.isEmpty())
        return;
    ::umount2(g_mount_point.constData(), MNT_DETACH);
    ::rmdir(g_mount_point.constData());
}

QString failed(const char *what)
{
    return QStringLiteral("%1: %2").arg(
        QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}
} // namespace

QString mount_small_file_system(qint64 bytes, QString *why)
{
    QByteArray folder = QFile::encodeName(QDir::tempPath()) + "/ko-small-fs-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        *why = failed("mkdtemp");
        return QString();
    }
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    // Each step runs only if the one before succeeded. On any failure, why names the step and
    // errno, and the empty folder is removed.
    if (::unshare(CLONE_NEWNS) != 0) {
        *why = failed("unshare(CLONE_NEWNS)");
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        // Else the mount would show in the machine's namespace too.
        *why = failed("mount --make-rprivate /");
    } else if (::mount("tmpfs", folder.constData(), "tmpfs", 0, options.constData()) != 0) {
        *why = failed("mount -t tmpfs");
    } else {
        g_mount_point = folder;
        std::atexit(remove_mount_point);
        return QFile::decodeName(folder);
    }
    ::rmdir(folder.constData());
    return QString();
}

bool fill_file_system(const QString &filler)
{
    const int fd
        = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0)
        return false;
    static const QByteArray chunk(4096, 'f');
    bool full = false;
    // Bounded: the file systems made above are small.
    for (int i = 0; i < (1 << 20); ++i) {
        if (::write(fd, chunk.constData(), chunk.size()) < 0) {
            // Only ENOSPC means the file system is full. Any other error, or reaching the cap,
            // returns false.
            full = errno == ENOSPC;
            break;
        }
    }
    ::close(fd);
    return full;
}

} // namespace kotest
