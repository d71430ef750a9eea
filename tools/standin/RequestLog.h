#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace kodata {
class KoRequest;
}

// Writes one JSON line per request received. Each line is written and flushed at once, so a
// test may read the file while the server runs.
class RequestLog {
public:
    explicit RequestLog(const QString &path);

    // `request` is the body decoded as a KoRequest, or null when it is not one.
    void append(const QByteArray &method, const QByteArray &target,
        const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body,
        const kodata::KoRequest *request);

private:
    QString m_path;
};
