#include "SingleInstanceLock.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

namespace ko::platform {

SingleInstanceLock::SingleInstanceLock(const QString &identifier)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    QDir().mkpath(folder);
    m_file_name = QDir(folder).filePath(identifier + QStringLiteral(".lock"));
    m_lock = std::make_unique<QLockFile>(m_file_name);
    // A file naming a dead process is taken over at once. One that names nobody (its holder
    // was killed before it could write) is taken over once it is a second old. A running holder
    // keeps its lock however old the file: it also holds a lock on the open file, which
    // QLockFile checks before it removes anything.
    m_lock->setStaleLockTime(1000);
    m_held = m_lock->tryLock(0);
    m_other_holder = !m_held && m_lock->error() == QLockFile::LockFailedError;
    if (!m_held && !m_other_holder)
        qWarning("cannot take the one-instance lock %s", qPrintable(m_file_name));
}

SingleInstanceLock::~SingleInstanceLock() = default;

} // namespace ko::platform
