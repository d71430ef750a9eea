#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A small plain-HTTP server on 127.0.0.1 for picture downloads: each path answers with a fixed
// status and body, late, or never at all. Counts the requests per path.
class ImageHttpServer : public QTcpServer {
    Q_OBJECT
public:
    explicit ImageHttpServer(QObject *parent = nullptr);
    ~ImageHttpServer() override;

    bool start();
    // Serves `body` with `status` at path (e.g. "/a.png").
    void serve(const QByteArray &path, int status, const QByteArray &body);
    // Accepts requests for path and never answers them.
    void hang(const QByteArray &path);
    // Answers requests for path only `after_ms` after they arrived.
    void answer_late(const QByteArray &path, int status, const QByteArray &body, int after_ms);

    QString url(const QByteArray &path) const;
    int requests(const QByteArray &path) const { return m_requests.value(path); }
    // The request line and headers of each request for path, in arrival order.
    QList<QByteArray> heads(const QByteArray &path) const { return m_heads.value(path); }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Answer {
        int status = 404;
        QByteArray body;
        bool hang = false;
        int delay_ms = 0;
    };
    void read_request(QTcpSocket *socket);

    QHash<QByteArray, Answer> m_answers;
    QHash<QByteArray, int> m_requests;
    QHash<QByteArray, QList<QByteArray>> m_heads;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<QPointer<QTcpSocket>> m_sockets;
};
