/*
 * Serves canned HTTP answers per request path on a loopback port chosen by the system. Each
 * accepted socket's bytes collect in m_buffers until the header block is complete. read_request()
 * then records the head and count, looks up the path's Answer set by serve(), hang() or
 * answer_late(), and writes the reply after its delay before closing.
 */
#include "ImageHttpServer.h"

#include <QHostAddress>
#include <QTimer>

ImageHttpServer::ImageHttpServer(QObject *parent)
    : QTcpServer(parent)
{ }

ImageHttpServer::~ImageHttpServer()
{
    // Sockets already gone through deleteLater read as null through QPointer, and deleting null
    // does nothing.
    for (const QPointer<QTcpSocket> &socket : qAsConst(m_sockets))
        delete socket.data();
}

bool ImageHttpServer::start()
{
    return listen(QHostAddress::LocalHost, 0);
}

void ImageHttpServer::serve(const QByteArray &path, int status, const QByteArray &body)
{
    m_answers[path] = Answer { status, body, false };
}

void ImageHttpServer::hang(const QByteArray &path)
{
    m_answers[path] = Answer { 0, {}, true };
}

void ImageHttpServer::answer_late(
    const QByteArray &path, int status, const QByteArray &body, int after_ms)
{
    m_answers[path] = Answer { status, body, false, after_ms };
}

QString ImageHttpServer::url(const QByteArray &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(QString::fromLatin1(path));
}

void ImageHttpServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    m_sockets.append(socket);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read_request(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Drops the socket's partial request when the socket is destroyed, so a reused address cannot
    // inherit it.
    connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
}

void ImageHttpServer::read_request(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    // Only the header block up to the blank line counts; any request body is neither read nor
    // awaited.
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    // "GET /path HTTP/1.1"
    const QList<QByteArray> words = buffer.left(buffer.indexOf("\r\n")).split(' ');
    // The second word of the request line is the path; a line without one maps to an empty path.
    const QByteArray path = words.size() > 1 ? words.at(1) : QByteArray();
    m_heads[path].append(buffer.left(end));
    buffer.remove(0, end + 4);
    m_requests[path] += 1;

    // A path with no set answer gets the default Answer: status 404, an empty body and no delay.
    const Answer answer = m_answers.value(path);
    if (answer.hang)
        return;
    // For example status 200 with a 5-byte body gives "HTTP/1.1 200 OK" and "Content-Length: 5";
    // any other status is labelled "Not Found".
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer.status)
        + (answer.status == 200 ? " OK" : " Not Found")
        + "\r\nContent-Type: application/octet-stream" + "\r\nContent-Length: "
        + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + answer.body;
    // The socket is the timer's context: a connection the client dropped gets no answer.
    QTimer::singleShot(answer.delay_ms, socket, [socket, reply] {
        socket->write(reply);
        socket->disconnectFromHost();
    });
}
