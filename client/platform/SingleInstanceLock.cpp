#include "SingleInstanceLock.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

#include <unistd.h>

namespace ko::platform {

namespace {

// Where the lock may lie, in the order tried: the runtime folder first; when that cannot be
// written (a read-only file system), other folders of this user. Every start goes down the
// same list and stops at the first folder it can write, so two starts meet in the same one.
QStringList lock_folders(const QString &identifier)
{
    QStringList folders;
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    folders << (runtime.isEmpty() ? QDir::tempPath() : runtime);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty())
        folders << cache;
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!config.isEmpty())
        folders << config;
    // Named for the user, so that another user's instance is never taken for ours.
    folders
        << QDir(QDir::tempPath()).filePath(QStringLiteral("%1-%2").arg(identifier).arg(::getuid()));
    folders.removeDuplicates();
    return folders;
}

} // namespace

SingleInstanceLock::SingleInstanceLock(const QString &identifier)
{
    for (const QString &folder : lock_folders(identifier)) {
        QDir().mkpath(folder);
        m_file_name = QDir(folder).filePath(identifier + QStringLiteral(".lock"));
        m_lock = std::make_unique<QLockFile>(m_file_name);
        // A file naming a dead process is taken over at once. One that names nobody (its
        // holder was killed before it could write) is taken over once it is a second old. A
        // running holder keeps its lock however old the file: it also holds a lock on the open
        // file, which QLockFile checks before it removes anything.
        m_lock->setStaleLockTime(1000);
        m_held = m_lock->tryLock(0);
        m_other_holder = !m_held && m_lock->error() == QLockFile::LockFailedError;
        if (m_held || m_other_holder)
            return;
        qWarning(
            "cannot take the one-instance lock %s; trying another folder", qPrintable(m_file_name));
    }
    qWarning("no folder holds the one-instance lock; running without it");
}

SingleInstanceLock::~SingleInstanceLock() = default;

} // namespace ko::platform
