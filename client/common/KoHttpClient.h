#pragma once

#include "KoClientPolicy.h"
#include "KoRequestItem.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QSharedPointer>

#include <memory>

class KoCommandReceiver;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
namespace google::protobuf {
class Message;
}
namespace kodata {
class KoRespond;
}

// The process-wide API server client. send_request() wraps a command's message in a
// KoRequest, posts it over HTTPS and files the receiver under a fresh serial; the reply
// (or the client's own failure reply, result 9001) goes to the receiver filed under the
// serial that comes back with it. Never destroyed.
//
// GUI thread only: the client, its network managers, its policy (cookie jar, store) and
// every receiver live on the thread that made the client, and replies are delivered there.
// A send_request() from another thread is refused with a warning instead of racing.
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
    // copied before the call returns. False when called off the client's thread or when the
    // policy refuses the command (each refused command is logged once, so a program that
    // forgot use_policy() does not fail silently).
    bool send_request(
        int command, const google::protobuf::Message *message, KoCommandReceiver *receiver);
    bool is_login() const;
    void clear_cookies();

    // A request not finished this long after it was sent fails with the client's own reply.
    void set_request_timeout(int milliseconds);
    int request_timeout() const { return m_request_timeout_ms; }
    // A reply whose body grows beyond this many bytes is cut off and fails the same way.
    void set_reply_size_limit(qint64 bytes);
    qint64 reply_size_limit() const { return m_reply_size_limit; }
    int pending_count() const;

    // The text of the client's own failure reply (not the time-out's): what a window shows
    // for a failed reply that brings no text of its own.
    QString failure_text() const;
    // What a window shows for a failed reply: its errMsg, or failure_text() when it has none.
    static QString shown_text(const kodata::KoRespond &reply);

signals:
    void remove_http_receiver(KoCommandReceiver *);

public slots:
    void remove_request(KoCommandReceiver *recver_addr);

private slots:
    void reply_finish(QNetworkReply *reply);
    // On the application's way out: drops every open request and ends the network threads.
    void shut_down();

private:
    explicit KoHttpClient(std::unique_ptr<KoClientPolicy> policy);

    // `body` is the POST body, null for a GET; `manager` the one that sends it (its cookies).
    QNetworkRequest make_network_request(const QString &path, const QByteArray &serial,
        QNetworkAccessManager *manager, const QByteArray *body) const;
    void add_pending(const QSharedPointer<KoRequestItem> &item);
    QSharedPointer<KoRequestItem> take_pending(const QByteArray &serial);
    enum class Failure { TimedOut, Other };
    void deliver_failure(const QSharedPointer<KoRequestItem> &item, Failure why) const;
    void fail_early(QNetworkReply *reply, Failure why);
    void watch(QNetworkReply *reply);
    QNetworkAccessManager *make_manager();
    QNetworkAccessManager *manager_for_next_request();
    void release_drained_connections();

    std::unique_ptr<KoClientPolicy> m_policy;
    // Two managers take turns so that one's connection cache can be dropped once its last
    // request is done while the other carries the traffic. The first is the policy's.
    QNetworkAccessManager *m_managers[2];
    bool m_used[2] = {};
    int m_current = 0;
    int m_sent_on_current = 0;
    QString m_base_url;
    int m_request_timeout_ms;
    qint64 m_reply_size_limit;
    mutable QMutex m_lock;
    QMap<QByteArray, QSharedPointer<KoRequestItem>> m_pending;
    QSet<int> m_refused_logged;
};
