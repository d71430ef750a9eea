#include "TnUtilities.h"

#include "Desktop.h"
#include "KoDataFilePath.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

float dpi_factor()
{
    const int dpi = ko::platform::desktop().logicalDpi();
    if (dpi <= 96)
        return 1.0f;
    if (dpi <= 120)
        return 1.25f;
    if (dpi <= 144)
        return 1.5f;
    if (dpi <= 192)
        return 2.0f;
    return 1.0f;
}

QString appdata_path()
{
    return app_data_folder(QProcess::systemEnvironment());
}

namespace {

// The system's temporary folder is shared by every user: the folder must be a real directory
// (not a link someone planted) that belongs to us, readable by us alone.
bool own_private_folder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info { };
    if (::lstat(native.constData(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return true;
}

} // namespace

QString temp_dir()
{
    const QString shared = QDir::tempPath() + QStringLiteral("/tonal");
    if (own_private_folder(shared))
        return shared + QLatin1Char('/');

    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    QDir().mkpath(cache);
    const QString fallback = cache + QStringLiteral("/tonal");
    own_private_folder(fallback);
    return fallback + QLatin1Char('/');
}
