#pragma once

#include "Scenario.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>

#include <functional>

class QSslSocket;

// One HTTP/1.1 request as it arrived.
struct HttpRequest {
    QByteArray method;
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers; // in the order received, names as sent
    QByteArray body;
    bool keep_alive = true;
};

// Reads HTTP/1.1 requests from one TLS connection and writes the answers the handler plans,
// one request at a time. It deletes itself, and the socket, when the connection closes.
class HttpExchange : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<PlannedReply(const HttpRequest &)>;

    HttpExchange(QSslSocket *socket, Handler handler, QObject *parent = nullptr);

private slots:
    void read_more();

private:
    enum class Parse { Incomplete, Complete, Bad };
    Parse take_request(HttpRequest *request, int *bad_status);
    void finish(const PlannedReply &reply, bool keep_alive);
    void write_reply(const PlannedReply &reply, bool keep_alive);

    QSslSocket *m_socket;
    Handler m_handler;
    QByteArray m_buffer;
    bool m_busy = false; // a request is being answered; later ones wait in the buffer
};
