#include "AbstractSocketNames.h"

#include <QFile>

bool abstract_socket_bound(const QString &name)
{
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // The path is the line's last field; an abstract name is shown after "@". The file reports
    // no size, so it is read to its end rather than up to a size.
    const QByteArray wanted = " @" + name.toUtf8();
    for (const QByteArray &line : table.readAll().split('\n')) {
        if (line.trimmed().endsWith(wanted))
            return true;
    }
    return false;
}
