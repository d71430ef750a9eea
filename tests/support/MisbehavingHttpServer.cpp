/*
 * Serves one scripted HTTP answer per request, with each accepted socket tracked by a Connection
 * record in m_connections. readyRead feeds read_request, which waits for the whole head and any
 * Content-Length body, then writes the head and the given body. Each bytesWritten (and, over TLS,
 * encryptedBytesWritten) calls send_more, which tops up filler while little is queued and then
 * hands the connection to end_answer for its chosen ending. disconnected and errorOccurred go to
 * client_closed, which records how much body had been sent when the client left an unended answer.
 * end_stalled can later end every stalled answer another way.
 */
#include "MisbehavingHttpServer.h"

#include "TlsIdentity.h"

#include <QHostAddress>
#include <QSslSocket>

#include <sys/socket.h>

namespace {

// Filler is written a chunk at a time, and only while little is waiting in this process: an
// endless body costs no memory, and what was written is about what reached the network.
constexpr qint64 kChunkBytes = 64 * 1024;
// With 64 KiB chunks, at most four chunks can be queued before send_more stops and waits for the
// next bytesWritten.
constexpr qint64 kMostWaiting = 256 * 1024;
// The kernel's share of what is in flight stays small too.
constexpr int kSendBufferBytes = 64 * 1024;

} // namespace

// Holds one client's state. filler_left is either a count that falls to zero or `endless`, which
// is never decremented. `ended` is set once the server has begun its ending, and `closed` once the
// client is seen to go.
struct MisbehavingHttpServer::Connection {
    using Ending = MisbehavingHttpServer::Ending;
    QTcpSocket *socket = nullptr;
    QSslSocket *tls = nullptr; // the same socket, over TLS; null when plain
    QByteArray request; // what arrived of the request so far
    bool answering = false;
    qint64 filler_left = 0;
    qint64 body_sent = 0;
    bool ending = false; // the answer is whole; its ending waits for the buffers to drain
    Ending how = Ending::Stall;
    bool ended = false;
    bool closed = false;
};

MisbehavingHttpServer::MisbehavingHttpServer(QObject *parent)
    : QTcpServer(parent)
{ }

MisbehavingHttpServer::~MisbehavingHttpServer()
{
    // Signals to this object are cut before the socket is deleted, so the disconnected lambda
    // cannot run here, remove entries from m_connections during this loop and delete the
    // connection a second time.
    for (Connection *connection : qAsConst(m_connections)) {
        connection->socket->disconnect(this);
        delete connection->socket;
        delete connection;
    }
}

bool MisbehavingHttpServer::start(Transport transport)
{
    m_transport = transport;
    // A certificate and key are only made for TLS; a plain server leaves both null.
    if (transport == Transport::Tls) {
        TlsIdentity identity;
        if (!make_tls_identity(&identity, &m_error))
            return false;
        m_certificate = identity.certificate;
        m_key = identity.key;
    }
    // Port 0 lets the system choose a free port, which url() reads back through serverPort().
    if (!listen(QHostAddress::LocalHost, 0)) {
        m_error = errorString();
        return false;
    }
    return true;
}

QUrl MisbehavingHttpServer::url(const QString &path) const
{
    return QUrl(
        QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(m_transport == Transport::Tls ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(serverPort())
            .arg(path));
}

void MisbehavingHttpServer::incomingConnection(qintptr descriptor)
{
    auto *connection = new Connection;
    if (m_transport == Transport::Tls) {
        connection->tls = new QSslSocket;
        connection->socket = connection->tls;
    } else {
        connection->socket = new QTcpSocket;
    }
    QTcpSocket *socket = connection->socket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        delete connection;
        return;
    }
    m_connections.append(connection);
    // A small kernel send buffer keeps body_sent close to what actually reached the client.
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSendBufferBytes);
    connect(socket, &QTcpSocket::readyRead, this, [this, connection] { read_request(connection); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, connection] { send_more(connection); });
    connect(socket, &QTcpSocket::disconnected, this, [this, connection] {
        client_closed(connection);
        m_connections.removeAll(connection);
        // deleteLater is used because this runs inside one of the socket's own signals.
        connection->socket->deleteLater();
        delete connection;
    });
    connect(socket, &QAbstractSocket::errorOccurred, this,
        [this, connection] { client_closed(connection); });
    if (connection->tls) {
        // Over TLS the encrypted buffer also drains on its own signal, so send_more runs whenever
        // either buffer shrinks.
        connect(connection->tls, &QSslSocket::encryptedBytesWritten, this,
            [this, connection] { send_more(connection); });
        connection->tls->setLocalCertificate(m_certificate);
        connection->tls->setPrivateKey(m_key);
        // VerifyNone means the server asks the client for no certificate.
        connection->tls->setPeerVerifyMode(QSslSocket::VerifyNone);
        connection->tls->startServerEncryption();
    }
}

void MisbehavingHttpServer::read_request(Connection *connection)
{
    const QByteArray arrived = connection->socket->readAll();
    // The rest of the request, and anything after it, is read and dropped: unread bytes would
    // turn the end of the connection into a reset.
    if (connection->answering)
        return;
    connection->request += arrived;
    const int head_end = connection->request.indexOf("\r\n\r\n");
    if (head_end < 0)
        return;
    qint64 body_length = 0;
    // Header lines are split on '\n' and trimmed, which also drops their '\r'. The name match
    // ignores case, and a later Content-Length overrides an earlier one.
    for (const QByteArray &line : connection->request.left(head_end).split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            body_length = line.mid(colon + 1).trimmed().toLongLong();
    }
    // For example, "Content-Length: 5" with only "ab" after the blank line gives 2 < 5, so it
    // waits for more bytes.
    if (connection->request.size() - head_end - 4 < body_length)
        return;
    ++m_requests;
    connection->answering = true;
    connection->request.clear();
    connection->filler_left = m_answer.filler_bytes;
    // The head is written with the blank line that ends it, so Answer::head leaves that line out.
    connection->socket->write(m_answer.head + "\r\n\r\n" + m_answer.body);
    connection->body_sent += m_answer.body.size();
    m_body_bytes_sent += m_answer.body.size();
    send_more(connection);
}

bool MisbehavingHttpServer::flushed(const Connection *connection) const
{
    // Both the plaintext queue and, over TLS, the encrypted queue must be empty.
    return connection->socket->bytesToWrite() == 0
        && (!connection->tls || connection->tls->encryptedBytesToWrite() == 0);
}

void MisbehavingHttpServer::send_more(Connection *connection)
{
    if (!connection->answering || connection->ended || connection->closed)
        return;
    if (connection->ending) {
        end_answer(connection);
        return;
    }
    static const QByteArray filler(kChunkBytes, 'f');
    QTcpSocket *socket = connection->socket;
    while (connection->filler_left != 0) {
        const qint64 waiting = socket->bytesToWrite()
            + (connection->tls ? connection->tls->encryptedBytesToWrite() : 0);
        if (waiting >= kMostWaiting)
            return; // bytesWritten comes back here
        // For example, filler_bytes 100000 is written as 65536 and then 34464. `endless` always
        // takes whole chunks, so that loop ends only through the return above.
        const qint64 size = connection->filler_left == endless
            ? kChunkBytes
            : qMin(kChunkBytes, connection->filler_left);
        socket->write(filler.constData(), size);
        connection->body_sent += size;
        m_body_bytes_sent += size;
        if (connection->filler_left != endless)
            connection->filler_left -= size;
    }
    // The ending is fixed from m_answer now, so a later set_answer does not change answers that
    // are already ending.
    connection->ending = true;
    connection->how = m_answer.ending;
    end_answer(connection);
}

void MisbehavingHttpServer::end_stalled(Ending ending)
{
    // A copy is iterated because ending a connection can run the disconnected lambda, which
    // removes it from m_connections.
    const QList<Connection *> connections = m_connections;
    for (Connection *connection : connections) {
        if (connection->ending && connection->how == Ending::Stall && !connection->closed) {
            connection->how = ending;
            end_answer(connection);
        }
    }
}

void MisbehavingHttpServer::end_answer(Connection *connection)
{
    QTcpSocket *socket = connection->socket;
    switch (connection->how) {
    case Ending::Stall:
        return;
    case Ending::CloseNotify:
        // Qt sends what waits, then the close_notify, then ends the stream.
        connection->ended = true;
        socket->disconnectFromHost();
        return;
    case Ending::Fin:
    case Ending::Reset:
        break;
    }
    // Fin and Reset must wait until every queued byte has left this process, or the ending would
    // cut off part of the body.
    if (!flushed(connection))
        return; // the next bytesWritten comes back here
    connection->ended = true;
    const int descriptor = static_cast<int>(socket->socketDescriptor());
    if (connection->how == Ending::Fin) {
        ::shutdown(descriptor, SHUT_WR);
        return;
    }
    // Linger switched on with a zero timeout makes the close send a TCP reset instead of a FIN.
    const linger reset = { 1, 0 };
    ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    socket->abort();
}

void MisbehavingHttpServer::client_closed(Connection *connection)
{
    // Both disconnected and errorOccurred can arrive for one connection; this flag records it only
    // once.
    if (connection->closed)
        return;
    connection->closed = true;
    // Only an answer the server had not ended counts: the client gave up on it.
    if (!connection->ended)
        m_closed_by_client.append(connection->body_sent);
}
