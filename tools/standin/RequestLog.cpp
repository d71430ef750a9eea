/*
 * Appends one compact JSON object per request to the file at m_path, opening it in append mode for
 * each line; an empty path turns logging off.
 */
#include "RequestLog.h"

#include "kodata.pb.h"

#include <google/protobuf/text_format.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

RequestLog::RequestLog(const QString &path)
    : m_path(path)
{ }

void RequestLog::append(const QByteArray &method, const QByteArray &target,
    const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body,
    const kodata::KoRequest *request)
{
    if (m_path.isEmpty())
        return;
    QJsonArray header_list;
    for (const auto &header : headers)
        header_list.append(
            QJsonArray { QString::fromUtf8(header.first), QString::fromUtf8(header.second) });
    QJsonObject line {
        { QStringLiteral("method"), QString::fromUtf8(method) },
        { QStringLiteral("path"), QString::fromUtf8(target) },
        { QStringLiteral("headers"), header_list },
        { QStringLiteral("body_hex"), QString::fromLatin1(body.toHex()) },
    };
    if (request) {
        google::protobuf::TextFormat::Printer printer;
        // Keeps the decoded message on one line of text.
        printer.SetSingleLineMode(true);
        printer.SetUseUtf8StringEscaping(true);
        std::string text;
        printer.PrintToString(*request, &text);
        line.insert(QStringLiteral("request"), QString::fromStdString(text).trimmed());
        line.insert(QStringLiteral("cmd"), request->cmd());
    } else {
        // The key is always present; null means the body was not a KoRequest.
        line.insert(QStringLiteral("request"), QJsonValue::Null);
    }
    QFile file(m_path);
    // If the file cannot be opened, the line is dropped without a report.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}
