#include "HttpExchange.h"

#include <QSslSocket>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// What may wait while an answer is pending: one more request of the largest size.
constexpr qint64 kMaxBufferedBytes = kMaxHeaderBytes + kMaxBodyBytes;
// After a refusal, how much of the peer's upload is read and dropped before closing anyway,
// and how long the peer may stay quiet before the connection is closed.
constexpr qint64 kMaxDrainBytes = 64 * 1024 * 1024;
constexpr int kDrainQuietMs = 1000;
// A cut-off answer's stream ends this long after its last byte, and its connection is reset
// a while after that.
constexpr int kPauseBeforeCutMs = 300;
constexpr int kResetAfterCutMs = 1000;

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
    const HttpParseResult parsed = parse_http_request(m_buffer, &request);
    switch (parsed.outcome) {
    case HttpParseResult::Incomplete:
        m_buffer.remove(0, parsed.consumed);
        return;
    case HttpParseResult::Bad:
        refuse(parsed.status, parsed.body_left);
        return;
    case HttpParseResult::Complete:
        m_buffer.remove(0, parsed.consumed);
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

void HttpExchange::refuse(int status, qint64 body_left)
{
    m_busy = true;
    write_reply(error_reply(status), false);
    // The peer may still be uploading the refused request. Closing now would reset the
    // connection, and a reset can destroy the answer before the peer reads it; so the rest
    // is read and dropped first, within limits.
    m_buffer.clear();
    m_draining = true;
    m_drain_left = body_left >= 0 ? qMin(body_left, kMaxDrainBytes) : kMaxDrainBytes;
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
    if (reply.cut_after >= 0) {
        write_reply(reply, false);
        reset_when_written();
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
    m_socket->write(
        head + (reply.cut_after >= 0 ? reply.body.left(int(reply.cut_after)) : reply.body));
}

void HttpExchange::reset_when_written()
{
    // The bytes go out first; then the connection breaks off without the TLS session being
    // closed, as a crashed server's or a broken network's would: the stream ends at once
    // (after what was sent, so the peer reads every byte of it), and a reset follows.
    auto cut = [this] {
        if (m_cut || m_socket->bytesToWrite() > 0 || m_socket->encryptedBytesToWrite() > 0)
            return;
        m_cut = true;
        // A pause first, so that the peer takes in the bytes on their own before the end
        // arrives (an end that comes with them may make the peer drop them).
        QTimer::singleShot(kPauseBeforeCutMs, this,
            [this] { ::shutdown(static_cast<int>(m_socket->socketDescriptor()), SHUT_WR); });
        QTimer::singleShot(kPauseBeforeCutMs + kResetAfterCutMs, this, [this] {
            const struct linger abortive {
                1, 0
            };
            ::setsockopt(static_cast<int>(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                &abortive, sizeof abortive);
            m_socket->abort();
        });
    };
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this, cut);
    QTimer::singleShot(0, this, cut);
}
