#include "KoDataFilePath.h"

#include "PrivateFiles.h"

#include <QDir>
#include <QStandardPaths>

namespace {
const QString kVariable = QStringLiteral("APPDATA=");
} // namespace

QString app_data_folder(const QStringList &environment)
{
    for (const QString &entry : environment) {
        if (entry.startsWith(kVariable, Qt::CaseInsensitive))
            return entry.mid(kVariable.size());
    }
    return QString();
}

QByteArray data_file_path(const QStringList &environment)
{
    QString base = app_data_folder(environment);
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);

    // cleanPath keeps "APPDATA=/x/" from giving "/x//koanchor".
    const QString folder = QDir::cleanPath(base + QStringLiteral("/koanchor"));
    // The store holds the user's own choices: a folder made for it is theirs alone.
    ko::platform::makePrivatePath(folder);
    return (folder + QStringLiteral("/cache.db")).toUtf8();
}
