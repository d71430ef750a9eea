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
// What may wait while an answer is pending: one more request of the largest size.
constexpr qint64 kMaxBufferedBytes = kMaxHeaderBytes + kMaxBodyBytes;
// After a refusal, how much of the peer's upload is read and dropped before closing anyway,
// and how long the peer may stay quiet before the connection is closed.
constexpr qint64 kMaxDrainBytes = 64 * 1024 * 1024;
constexpr int kDrainQuietMs = 1000;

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
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(kDrainQuietMs);
    connect(&m_quiet, &QTimer::timeout, this, &HttpExchange::close_connection);
}

void HttpExchange::read_more()
{
    // Qt's client writes the head and the body of a request separately; acknowledging at
    // once spares it the peer's delayed-acknowledgement wait (some 40 ms) for the second.
    const int quick_ack = 1;
    ::setsockopt(static_cast<int>(m_socket->socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK,
        &quick_ack, sizeof quick_ack);
    if (m_draining) {
        drain(m_socket->readAll().size());
        return;
    }
    m_buffer.append(m_socket->readAll());
    if (m_busy) {
        // Nothing is parsed while an answer is pending, so the limits are kept here: a peer
        // that floods the connection meanwhile is cut off.
        if (m_buffer.size() > kMaxBufferedBytes) {
            m_buffer.clear();
            m_socket->abort();
            deleteLater();
        }
        return;
    }
    HttpRequest request;
    Refusal refusal;
    switch (take_request(&request, &refusal)) {
    case Parse::Incomplete:
        return;
    case Parse::Bad:
        refuse(refusal);
        return;
    case Parse::Complete:
        break;
    }
    m_busy = true;
    const PlannedReply reply = m_handler(request);
    if (reply.hold_until >= 0) {
        m_held = reply;
        m_held_keep_alive = request.keep_alive;
        return;
    }
    schedule(reply, request.keep_alive);
}

void HttpExchange::release_held(int command)
{
    if (!m_held || m_held->hold_until != command)
        return;
    const PlannedReply reply = *m_held;
    m_held.reset();
    schedule(reply, m_held_keep_alive);
}

HttpExchange::Parse HttpExchange::take_request(HttpRequest *request, Refusal *refusal)
{
    // The head ends at the first empty line; lines end in CRLF or, from lax peers, a bare LF.
    // Empty lines before a request line (left over after a body) are skipped.
    int head_end = -1;
    int body_start = -1;
    for (int pos = 0;;) {
        const int newline = m_buffer.indexOf('\n', pos);
        if (newline < 0)
            break;
        const bool empty = newline == pos || (newline == pos + 1 && m_buffer.at(pos) == '\r');
        if (empty && pos == 0) {
            m_buffer.remove(0, newline + 1);
            continue;
        }
        if (empty) {
            head_end = pos;
            body_start = newline + 1;
            break;
        }
        pos = newline + 1;
    }
    if (head_end < 0 || body_start > kMaxHeaderBytes) {
        if (m_buffer.size() > kMaxHeaderBytes) {
            refusal->status = 431;
            return Parse::Bad;
        }
        return Parse::Incomplete;
    }
    const QList<QByteArray> lines = m_buffer.left(head_end).trimmed().split('\n');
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
            refusal->status = 501;
            return Parse::Bad;
        } else if (name.compare("Connection", Qt::CaseInsensitive) == 0) {
            request->keep_alive = value.compare("close", Qt::CaseInsensitive) != 0;
        }
    }
    if (content_length > kMaxBodyBytes) {
        refusal->status = 413;
        refusal->body_left = content_length - (m_buffer.size() - body_start);
        return Parse::Bad;
    }
    const qint64 total = body_start + content_length;
    if (m_buffer.size() < total)
        return Parse::Incomplete;
    request->body = m_buffer.mid(body_start, static_cast<int>(content_length));
    m_buffer.remove(0, static_cast<int>(total));
    return Parse::Complete;
}

void HttpExchange::refuse(const Refusal &refusal)
{
    m_busy = true;
    write_reply(error_reply(refusal.status), false);
    // The peer may still be uploading the refused request. Closing now would reset the
    // connection, and a reset can destroy the answer before the peer reads it; so the rest
    // is read and dropped first, within limits.
    m_buffer.clear();
    m_draining = true;
    m_drain_left
        = refusal.body_left >= 0 ? qMin(refusal.body_left, kMaxDrainBytes) : kMaxDrainBytes;
    drain(0);
}

void HttpExchange::drain(qint64 bytes)
{
    m_drain_left -= bytes;
    if (m_drain_left <= 0)
        close_connection();
    else
        m_quiet.start();
}

void HttpExchange::close_connection()
{
    m_quiet.stop();
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->disconnectFromHost();
}

void HttpExchange::schedule(const PlannedReply &reply, bool keep_alive)
{
    if (reply.delay_ms > 0)
        QTimer::singleShot(
            reply.delay_ms, this, [this, reply, keep_alive] { finish(reply, keep_alive); });
    else
        finish(reply, keep_alive);
}

void HttpExchange::finish(const PlannedReply &reply, bool keep_alive)
{
    if (reply.close_without_answer) {
        close_connection();
        return;
    }
    write_reply(reply, keep_alive);
    if (!keep_alive) {
        close_connection();
        return;
    }
    m_busy = false;
    if (!m_buffer.isEmpty())
        QTimer::singleShot(0, this, &HttpExchange::read_more);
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
}
