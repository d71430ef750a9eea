#include "HttpExchange.h"

#include <QSslSocket>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// Far above anything the clients send; a guard against a runaway peer.
constexpr int kMaxHeaderBytes = 64 * 1024;
constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;

QByteArray reason_phrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

PlannedReply error_reply(int status)
{
    PlannedReply reply;
    reply.status = status;
    reply.headers.append(HttpHeader("Content-Type", "text/plain"));
    reply.body = reason_phrase(status) + '\n';
    return reply;
}

} // namespace

HttpExchange::HttpExchange(QSslSocket *socket, Handler handler, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_handler(std::move(handler))
{
    m_socket->setParent(this);
    connect(m_socket, &QSslSocket::readyRead, this, &HttpExchange::read_more);
    connect(m_socket, &QSslSocket::disconnected, this, &QObject::deleteLater);
    // A failed handshake or a reset ends the exchange as well.
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this] {
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            deleteLater();
    });
}

void HttpExchange::read_more()
{
    // Qt's client writes the head and the body of a request separately; acknowledging at
    // once spares it the peer's delayed-acknowledgement wait (some 40 ms) for the second.
    const int quick_ack = 1;
    ::setsockopt(static_cast<int>(m_socket->socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK,
        &quick_ack, sizeof quick_ack);
    m_buffer.append(m_socket->readAll());
    if (m_busy)
        return;
    HttpRequest request;
    int bad_status = 400;
    switch (take_request(&request, &bad_status)) {
    case Parse::Incomplete:
        return;
    case Parse::Bad:
        m_busy = true;
        write_reply(error_reply(bad_status), false);
        return;
    case Parse::Complete:
        break;
    }
    m_busy = true;
    const PlannedReply reply = m_handler(request);
    const bool keep_alive = request.keep_alive;
    if (reply.delay_ms > 0)
        QTimer::singleShot(
            reply.delay_ms, this, [this, reply, keep_alive] { finish(reply, keep_alive); });
    else
        finish(reply, keep_alive);
}

HttpExchange::Parse HttpExchange::take_request(HttpRequest *request, int *bad_status)
{
    const int head_end = m_buffer.indexOf("\r\n\r\n");
    if (head_end < 0) {
        if (m_buffer.size() > kMaxHeaderBytes) {
            *bad_status = 431;
            return Parse::Bad;
        }
        return Parse::Incomplete;
    }
    const QList<QByteArray> lines = m_buffer.left(head_end).split('\n');
    const QList<QByteArray> start = lines.first().trimmed().split(' ');
    if (start.size() != 3 || !start.at(2).startsWith("HTTP/1."))
        return Parse::Bad;
    request->method = start.at(0);
    request->target = start.at(1);
    request->keep_alive = start.at(2) != "HTTP/1.0";
    qint64 content_length = 0;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon <= 0)
            return Parse::Bad;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request->headers.append(HttpHeader(name, value));
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            content_length = value.toLongLong(&ok);
            if (!ok || content_length < 0)
                return Parse::Bad;
        } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            *bad_status = 501; // every client here sends a length
            return Parse::Bad;
        } else if (name.compare("Connection", Qt::CaseInsensitive) == 0) {
            request->keep_alive = value.compare("close", Qt::CaseInsensitive) != 0;
        }
    }
    if (content_length > kMaxBodyBytes) {
        *bad_status = 413;
        return Parse::Bad;
    }
    const qint64 total = head_end + 4 + content_length;
    if (m_buffer.size() < total)
        return Parse::Incomplete;
    request->body = m_buffer.mid(head_end + 4, static_cast<int>(content_length));
    m_buffer.remove(0, static_cast<int>(total));
    return Parse::Complete;
}

void HttpExchange::finish(const PlannedReply &reply, bool keep_alive)
{
    if (reply.close_without_answer) {
        m_socket->disconnectFromHost();
        return;
    }
    write_reply(reply, keep_alive);
    if (keep_alive) {
        m_busy = false;
        if (!m_buffer.isEmpty())
            QTimer::singleShot(0, this, &HttpExchange::read_more);
    }
}

void HttpExchange::write_reply(const PlannedReply &reply, bool keep_alive)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' '
        + (reply.reason.isEmpty() ? reason_phrase(reply.status) : reply.reason) + "\r\n";
    for (const auto &header : reply.headers)
        head += header.first + ": " + header.second + "\r\n";
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    head += "\r\n";
    m_socket->write(head + reply.body);
    if (!keep_alive)
        m_socket->disconnectFromHost();
}
