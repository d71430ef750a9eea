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
    // A running holder keeps its lock however old it is; only a dead holder's file is stale.
    m_lock->setStaleLockTime(0);
    m_held = m_lock->tryLock(0);
}

SingleInstanceLock::~SingleInstanceLock() = default;

} // namespace ko::platform
