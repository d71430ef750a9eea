#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

// An HTTP server on 127.0.0.1, over TLS or plain TCP, that answers every request with one
// scripted answer and ends it the way a broken or old-fashioned server would: a head as given,
// a body given in full and/or made up on the fly (a count of filler bytes, or endless, never
// held in memory), then a TLS close_notify, a bare end of the TCP stream, a reset, or nothing at
// all. It counts the body bytes each connection handed to the network and notices when the
// client closes a connection, so a test can tell how far a client read before it gave up.
//
//   MisbehavingHttpServer server;
//   QVERIFY2(server.start(), qPrintable(server.error()));
//   server.set_answer({ "HTTP/1.1 200 OK\r\nContent-Length: 100", "", 10, Ending::Fin });
//
// Over TLS the certificate is a fresh self-signed one for 127.0.0.1 (certificate(): a client
// that checks certificates must be told to trust it).
class MisbehavingHttpServer : public QTcpServer {
    Q_OBJECT
public:
    enum class Transport { Tls, Plain };
    // How an answer ends once its body has been handed to the network.
    enum class Ending {
        CloseNotify, // a TLS close_notify, then the end of the TCP stream (plain: the end)
        Fin, // the end of the TCP stream without a close_notify, as a server that died
        Reset, // a TCP reset
        Stall, // nothing: the connection stays open and silent
    };
    static constexpr qint64 endless = -1;
    struct Answer {
        // The status line and the headers, without the blank line that ends them.
        QByteArray head = "HTTP/1.1 200 OK";
        QByteArray body; // sent first, as it is
        qint64 filler_bytes = 0; // then this many bytes of filler; `endless` never stops
        Ending ending = Ending::CloseNotify;
    };

    explicit MisbehavingHttpServer(QObject *parent = nullptr);
    ~MisbehavingHttpServer() override;

    bool start(Transport transport = Transport::Tls);
    QString error() const { return m_error; }
    void set_answer(const Answer &answer) { m_answer = answer; }
    // Ends every answer that stalled (Ending::Stall) the given way, now.
    void end_stalled(Ending ending);
    // "https://127.0.0.1:PORT" followed by path (http:// for a plain server).
    QUrl url(const QString &path = QString()) const;
    QSslCertificate certificate() const { return m_certificate; }

    // Requests whose head has arrived, over all connections so far.
    int requests() const { return m_requests; }
    // Body bytes handed to the network (the kernel's buffers; in flight or read by the client),
    // over all connections so far.
    qint64 body_bytes_sent() const { return m_body_bytes_sent; }
    // Connections the client ended (closed or reset), and the body bytes sent on them by then.
    int closed_by_client() const { return m_closed_by_client.size(); }
    QList<qint64> body_bytes_at_client_close() const { return m_closed_by_client; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Connection;
    void read_request(Connection *connection);
    void send_more(Connection *connection);
    void end_answer(Connection *connection);
    void client_closed(Connection *connection);
    bool flushed(const Connection *connection) const;

    Transport m_transport = Transport::Tls;
    Answer m_answer;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QString m_error;
    QList<Connection *> m_connections;
    int m_requests = 0;
    qint64 m_body_bytes_sent = 0;
    QList<qint64> m_closed_by_client;
};
