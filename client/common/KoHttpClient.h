#pragma once

#include "KoClientPolicy.h"
#include "KoRequestItem.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>

#include <memory>

class KoCommandReceiver;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
namespace google::protobuf {
class Message;
}

// The process-wide API server client. send_request() wraps a command's message in a
// KoRequest, posts it over HTTPS and files the receiver under a fresh serial; the reply
// (or the client's own failure reply, result 9001) goes to the receiver filed under the
// serial that comes back with it. Lives on the GUI thread; never destroyed.
class KoHttpClient : public QObject {
    Q_OBJECT
public:
    static KoHttpClient *instance();
    // Makes the first instance() build the client with this program's policy instead of
    // Jinglebay's; false (and no effect) once the client exists.
    static bool use_policy(std::unique_ptr<KoClientPolicy> policy);
    // Withdraws a receiver that is being destroyed; does nothing before the client exists.
    static void receiver_gone(KoCommandReceiver *receiver);

    // True when the request was handed to the network manager. `message` may be null; it is
    // copied before the call returns.
    bool send_request(
        int command, const google::protobuf::Message *message, KoCommandReceiver *receiver);
    bool is_login() const;
    void clear_cookies();

    // A request not finished this long after it was sent fails with the client's own reply.
    void set_request_timeout(int milliseconds);
    int request_timeout() const { return m_request_timeout_ms; }
    int pending_count() const;

signals:
    void remove_http_receiver(KoCommandReceiver *);

public slots:
    void remove_request(KoCommandReceiver *recver_addr);

private slots:
    void reply_finish(QNetworkReply *reply);

private:
    explicit KoHttpClient(std::unique_ptr<KoClientPolicy> policy);

    QNetworkRequest make_network_request(const QString &path, const QByteArray &serial) const;
    void add_pending(const QSharedPointer<KoRequestItem> &item);
    QSharedPointer<KoRequestItem> take_pending(const QByteArray &serial);
    void deliver_failure(const QSharedPointer<KoRequestItem> &item) const;
    void expire(QNetworkReply *reply);
    void release_idle_connections();

    std::unique_ptr<KoClientPolicy> m_policy;
    QNetworkAccessManager *m_manager;
    QString m_base_url;
    int m_request_timeout_ms;
    mutable QMutex m_lock;
    QMap<QByteArray, QSharedPointer<KoRequestItem>> m_pending;
};
