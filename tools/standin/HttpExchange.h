#pragma once

#include "HttpRequestParser.h"
#include "Scenario.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>

#include <QTimer>

#include <functional>
#include <optional>

class QSslSocket;

// Reads HTTP/1.1 requests from one TLS connection and writes the answers the handler plans,
// one request at a time. It deletes itself, and the socket, when the connection closes.
class HttpExchange : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<PlannedReply(const HttpRequest &)>;

    HttpExchange(QSslSocket *socket, Handler handler, QObject *parent = nullptr);

public slots:
    // Lets an answer held for this command go (PlannedReply::hold_until).
    void release_held(int command);

private slots:
    void read_more();

private:
    void refuse(int status, qint64 body_left);
    void drain(qint64 bytes);
    void schedule(const PlannedReply &reply, bool keep_alive);
    void finish(const PlannedReply &reply, bool keep_alive);
    void write_reply(const PlannedReply &reply, bool keep_alive);
    void close_connection();
    void reset_when_written();

    QSslSocket *m_socket;
    Handler m_handler;
    QByteArray m_buffer;
    bool m_busy = false; // a request is being answered; later ones wait in the buffer
    std::optional<PlannedReply> m_held;
    bool m_held_keep_alive = true;
    bool m_draining = false; // a request was refused; what still comes is read and dropped
    qint64 m_drain_left = 0;
    bool m_cut = false; // a cut-off answer has ended the stream
    QTimer m_quiet; // ends the draining when the peer stops sending
};
