// The database path from any environment. The path creates folders, so every APPDATA value is
// placed inside a temporary folder (with ".." taken out) and the per-user configuration
// folder points there too.
#include "KoDataFilePath.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {
std::unique_ptr<QTemporaryDir> g_sandbox;
QString g_root;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_sandbox = std::make_unique<QTemporaryDir>();
    g_root = g_sandbox->path();
    qputenv("XDG_CONFIG_HOME", QDir(g_root).filePath(QStringLiteral("config")).toUtf8());
    std::atexit([] { g_sandbox.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Environment entries are C strings: they never hold a NUL.
    const QString text
        = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size))
              .remove(QChar(0));
    QStringList environment;
    for (QString entry : text.split(QLatin1Char('\n'))) {
        if (entry.startsWith(QLatin1String("APPDATA="), Qt::CaseInsensitive)) {
            // An empty value stays empty: it means the per-user configuration folder.
            const QString value = entry.mid(8).replace(QLatin1String(".."), QLatin1String("_"));
            if (!value.isEmpty())
                entry = entry.left(8) + g_root + QLatin1Char('/') + value;
        }
        environment << entry;
    }
    const QString path = QString::fromUtf8(data_file_path(environment));
    if (!path.endsWith(QLatin1String("/koanchor/cache.db")))
        std::abort();
    if (!path.startsWith(g_root + QLatin1Char('/')))
        std::abort(); // it left the sandbox
    return 0;
}
