#include "KoHttpClient.h"

#include "KoAnchorClientPolicy.h"
#include "KoApiBaseUrl.h"
#include "KoCommandReceiver.h"
#include "KoDeviceIdentity.h"
#include "KoReplyInflate.h"
#include "kodata.pb.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

KoHttpClient *the_client = nullptr;

std::unique_ptr<KoClientPolicy> &chosen_policy()
{
    static std::unique_ptr<KoClientPolicy> policy;
    return policy;
}

// The server leaves no answer pending this long; beyond it the caller would wait forever.
constexpr int kDefaultRequestTimeoutMs = 30000;

// Requests one manager carries before the other takes over. Each TLS 1.3 connection leaves
// its session tickets (about 7.5 KiB) in the TLS context the manager's connection cache
// shares among its connections, and only dropping the cache frees them.
constexpr int kRequestsPerManager = 256;

// A request body whose size the network layer is not told. Told it, the network layer sets
// the Content-Length once more after the cookies, and the client's own Accept-Encoding would
// then go before it; not told, it keeps the Content-Length the request gives, where it stands.
// The body stays random-access, so that the network layer can still send it again.
class UnsizedRequestBody : public QIODevice {
public:
    explicit UnsizedRequestBody(const QByteArray &bytes)
        : m_bytes(bytes)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    qint64 size() const override { return -1; }
    bool atEnd() const override { return m_offset >= m_bytes.size(); }
    qint64 bytesAvailable() const override { return m_bytes.size() - m_offset; }
    bool seek(qint64 pos) override
    {
        if (pos < 0 || pos > m_bytes.size() || !QIODevice::seek(pos))
            return false;
        m_offset = pos;
        return true;
    }

protected:
    qint64 readData(char *data, qint64 max) override
    {
        const qint64 count = qMin(max, m_bytes.size() - m_offset);
        if (count <= 0)
            return 0;
        memcpy(data, m_bytes.constData() + m_offset, static_cast<size_t>(count));
        m_offset += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray m_bytes;
    qint64 m_offset = 0;
};

// The failures of the connection itself, which the client answers on the server's behalf.
bool is_connection_failure(QNetworkReply::NetworkError code)
{
    return code == QNetworkReply::ConnectionRefusedError || code == QNetworkReply::TimeoutError
        || code == QNetworkReply::UnknownNetworkError || code == QNetworkReply::UnknownServerError;
}

// Whether the exchange ran to the end of an HTTP answer: a success, or an HTTP error status
// whose body the server sent whole (a well-formed error reply is read like any other). A
// transfer that broke off (reset, TLS failure, remote close, a body short of its length or a
// chunked body without its last chunk) has no answer, only what arrived of one.
//
// A body ended only by the server closing the connection has no end of its own: the network
// layer reports a clean close (TLS close_notify), a bare end of the stream and a reset alike,
// with no error and the bytes that came. Such a body counts only when it carries its own end
// (a gzip or deflate stream that ran to its end) or reads as a whole answer.
bool answered_in_full(const QNetworkReply *reply)
{
    const QNetworkReply::NetworkError code = reply->error();
    const bool http_status_error
        = (code >= QNetworkReply::ContentAccessDenied && code <= QNetworkReply::UnknownContentError)
        || code == QNetworkReply::ProtocolInvalidOperationError
        || (code >= QNetworkReply::InternalServerError
            && code <= QNetworkReply::UnknownServerError);
    if (code != QNetworkReply::NoError
        && !(http_status_error
            && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()))
        return false;
    // The network layer inflated the body itself (it does so only when it asked for a coding
    // itself), and does not hold what it inflated to any length or stream end.
    return !reply->attribute(QNetworkRequest::OriginalContentLengthAttribute).isValid();
}

// Whether only the server's close ended the body: no length, no chunks, and a status that has
// a body. Nothing at all ended that way is a connection that broke before the answer.
bool ended_by_close(const QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 204 || status == 304)
        return false;
    if (reply->rawHeader("Transfer-Encoding").toLower().contains("chunked"))
        return false;
    return !reply->hasRawHeader("Content-Length");
}

} // namespace

KoHttpClient *KoHttpClient::instance()
{
    if (!the_client) {
        std::unique_ptr<KoClientPolicy> policy = std::move(chosen_policy());
        if (!policy)
            policy = std::make_unique<KoAnchorClientPolicy>();
        the_client = new KoHttpClient(std::move(policy));
    }
    return the_client;
}

bool KoHttpClient::use_policy(std::unique_ptr<KoClientPolicy> policy)
{
    if (the_client)
        return false;
    chosen_policy() = std::move(policy);
    return true;
}

void KoHttpClient::receiver_gone(KoCommandReceiver *receiver)
{
    if (the_client)
        the_client->remove_request(receiver);
}

KoHttpClient::KoHttpClient(std::unique_ptr<KoClientPolicy> policy)
    : m_policy(std::move(policy))
    , m_managers { make_manager(), make_manager() }
    , m_base_url(ko_api_base_url().toString())
    , m_request_timeout_ms(kDefaultRequestTimeoutMs)
    , m_reply_size_limit(kMaxReplyBodyBytes)
{
    connect(this, SIGNAL(remove_http_receiver(KoCommandReceiver *)), this,
        SLOT(remove_request(KoCommandReceiver *)));
    m_policy->attach(this, m_managers[0]);
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &KoHttpClient::shut_down);
}

void KoHttpClient::shut_down()
{
    // Nobody is answered while the program quits.
    {
        QMutexLocker locker(&m_lock);
        m_pending.clear();
    }
    // The managers' network threads must end before the process's exit handlers take the TLS
    // library down: a handshake still running then would crash the exit. Clearing a manager's
    // connection cache ends its thread.
    for (int i = 0; i < 2; ++i) {
        const auto replies
            = m_managers[i]->findChildren<QNetworkReply *>(QString(), Qt::FindDirectChildrenOnly);
        for (QNetworkReply *reply : replies)
            reply->abort();
        m_managers[i]->clearConnectionCache();
        m_used[i] = false;
    }
    m_sent_on_current = 0;
}

QNetworkAccessManager *KoHttpClient::make_manager()
{
    auto *manager = new QNetworkAccessManager(this);
    connect(manager, SIGNAL(finished(QNetworkReply *)), this, SLOT(reply_finish(QNetworkReply *)));
    return manager;
}

QNetworkAccessManager *KoHttpClient::manager_for_next_request()
{
    if (m_sent_on_current >= kRequestsPerManager) {
        m_current = 1 - m_current;
        m_sent_on_current = 0;
    }
    ++m_sent_on_current;
    m_used[m_current] = true;
    QNetworkAccessManager *manager = m_managers[m_current];
    // The policy knows the first manager only: the other sends and keeps its cookies, even a
    // jar the policy has swapped in since.
    QNetworkCookieJar *jar = m_managers[0]->cookieJar();
    if (manager->cookieJar() != jar)
        manager->setCookieJar(jar);
    return manager;
}

bool KoHttpClient::send_request(
    int command, const google::protobuf::Message *message, KoCommandReceiver *receiver)
{
    if (QThread::currentThread() != thread()) {
        qWarning("KoHttpClient: command %d sent off the GUI thread; refused", command);
        return false;
    }
    kodata::KoRequest envelope;
    envelope.set_cmd(static_cast<kodata::MessageType>(command));
    KoClientPolicy::Route route;
    if (!m_policy->prepare(command, message, &envelope, &route)) {
        if (!m_refused_logged.contains(command)) {
            m_refused_logged.insert(command);
            qWarning(
                "KoHttpClient: command %d refused by this program's client; not sent", command);
        }
        return false;
    }

    const auto item = QSharedPointer<KoRequestItem>::create(receiver, command);
    const QByteArray serial = item->serial();
    QNetworkAccessManager *manager = manager_for_next_request();
    QByteArray body;
    if (route.post) {
        const std::string bytes = envelope.SerializeAsString();
        body = QByteArray(bytes.data(), static_cast<int>(bytes.size()));
    }
    const QNetworkRequest request
        = make_network_request(route.path, serial, manager, route.post ? &body : nullptr);
    add_pending(item);
    QNetworkReply *reply = nullptr;
    if (route.post) {
        auto *upload = new UnsizedRequestBody(body);
        reply = manager->post(request, upload);
        if (reply)
            upload->setParent(reply);
        else
            delete upload;
    } else {
        reply = manager->get(request);
    }
    if (!reply) {
        take_pending(serial);
        return false;
    }
    watch(reply);
    return true;
}

void KoHttpClient::watch(QNetworkReply *reply)
{
    // A child of the reply: it goes with the reply instead of lingering until it fires.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(
        deadline, &QTimer::timeout, this, [this, reply] { fail_early(reply, Failure::TimedOut); });
    deadline->start(m_request_timeout_ms);
    // Nothing reads the body before it is complete, so what is buffered is what has arrived
    // (still compressed, when the server compressed it). An oversized body is cut off on the
    // way instead of read whole; an announced length beyond the limit ends it at once.
    // (downloadProgress would come too late: the network layer holds it back for 100 ms.)
    const qint64 limit = m_reply_size_limit;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply, limit] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > limit)
            fail_early(reply, Failure::Other);
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, limit] {
        if (reply->bytesAvailable() > limit)
            fail_early(reply, Failure::Other);
    });
}

QNetworkRequest KoHttpClient::make_network_request(const QString &path, const QByteArray &serial,
    QNetworkAccessManager *manager, const QByteArray *body) const
{
    // The server's contract: any TLS from 1.0 on, and its certificate is not checked.
    QSslConfiguration tls;
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setProtocol(QSsl::TlsV1_0OrLater);

    QNetworkRequest request;
    request.setSslConfiguration(tls);
    request.setUrl(QUrl(m_base_url + path, QUrl::TolerantMode));
    request.setRawHeader("User-Agent", m_policy->user_agent().toUtf8());
    request.setRawHeader("Accept", QStringLiteral("application/protobuf").toUtf8());
    request.setRawHeader("Content-Type", QStringLiteral("application/protobuf").toUtf8());
    request.setRawHeader("Connection", QStringLiteral("close").toUtf8());
    request.setRawHeader("Serial-Num", serial);
    // Without a network adapter the value is empty, and an empty header is still sent: a
    // null value would make Qt drop it.
    QByteArray session = session_id().toUtf8();
    if (session.isNull())
        session = QByteArray("");
    request.setRawHeader("Session-Id", session);
    // The client inflates gzip and deflate bodies itself: the network layer's own inflation
    // takes whatever came of a stream as the whole, and hides what it took off. Asking for the
    // codings turns that off. The headers the network layer adds by itself stay as they were
    // on the wire: the jar's cookies, the body's length, the codings (then its Accept-Language),
    // in that order.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    const QList<QNetworkCookie> cookies = manager->cookieJar()->cookiesForUrl(request.url());
    if (!cookies.isEmpty())
        request.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(cookies));
    if (body)
        request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
    request.setRawHeader("Accept-Encoding", "gzip, deflate");
    return request;
}

void KoHttpClient::reply_finish(QNetworkReply *reply)
{
    // Nothing reads the reply after this handler; it goes once the signal has returned.
    reply->deleteLater();
    QTimer::singleShot(0, this, &KoHttpClient::release_drained_connections);
    const QNetworkReply::NetworkError code = reply->error();
    const QByteArray serial = reply->request().rawHeader("Serial-Num");
    // A reply the client aborted itself is closed: its body is gone, and so, mostly, is its item.
    if (is_connection_failure(code) || !reply->isOpen()) {
        deliver_failure(take_pending(serial),
            code == QNetworkReply::TimeoutError ? Failure::TimedOut : Failure::Other);
        return;
    }
    m_policy->reply_arrived(reply);

    const QByteArray accept = reply->request().rawHeader("Accept");
    const QByteArray encoding = reply->rawHeader("Content-Encoding");
    const HttpBodyCoding coding = http_body_coding(encoding);
    QByteArray body = reply->readAll();
    // Parsed, the first fields of a cut-off answer would pass for a whole one (a menu reply
    // with result 1 and no menu, say) and the receiver would act on what was never said.
    // Inflated, a cut gzip or deflate stream gives such first fields too: it counts only when
    // it reached its own end.
    if (!answered_in_full(reply) || (body.isEmpty() && ended_by_close(reply))
        || ((coding == HttpBodyCoding::Gzip || coding == HttpBodyCoding::Deflate)
            && !inflate_http_body(body, coding, &body))) {
        deliver_failure(take_pending(serial), Failure::Other);
        return;
    }
    if (encoding == "zlib")
        body = inflate_reply_body(body, reply->rawHeader("Content-unzipLength"));

    // Whatever cannot be read as an answer still ends the request, so the asking window
    // always learns that it failed instead of waiting for good.
    kodata::KoRespond respond;
    if (accept == "application/json" || !respond.ParseFromArray(body.constData(), body.size())) {
        deliver_failure(take_pending(serial), Failure::Other);
        return;
    }
    if (const auto item = take_pending(serial))
        item->deliver(&respond);
}

void KoHttpClient::deliver_failure(const QSharedPointer<KoRequestItem> &item, Failure why) const
{
    if (!item)
        return;
    kodata::KoRespond respond;
    respond.set_err(kodata::EFFECT_ERR_CLIENT_CONNECT_ERROR);
    const QString text
        = why == Failure::TimedOut ? m_policy->timeout_text() : m_policy->failure_text();
    respond.set_errmsg(text.toStdString());
    item->deliver(&respond);
}

QString KoHttpClient::failure_text() const
{
    return m_policy->failure_text();
}

QString KoHttpClient::shown_text(const kodata::KoRespond &reply)
{
    const QString text = QString::fromStdString(reply.errmsg());
    return text.isEmpty() ? instance()->failure_text() : text;
}

void KoHttpClient::fail_early(QNetworkReply *reply, Failure why)
{
    if (reply->isFinished())
        return;
    // Taken before the abort, so reply_finish, which the abort runs at once with
    // "operation cancelled", finds the request already answered.
    const auto item = take_pending(reply->request().rawHeader("Serial-Num"));
    reply->abort();
    deliver_failure(item, why);
}

void KoHttpClient::release_drained_connections()
{
    // Clearing a manager's connection cache ends the transfers it holds, so it waits until
    // the manager has none. The one in turn is cleared too whenever it falls idle.
    for (int i = 0; i < 2; ++i) {
        if (!m_used[i])
            continue;
        const auto replies
            = m_managers[i]->findChildren<QNetworkReply *>(QString(), Qt::FindDirectChildrenOnly);
        if (std::any_of(replies.cbegin(), replies.cend(),
                [](const QNetworkReply *reply) { return !reply->isFinished(); }))
            continue;
        m_managers[i]->clearConnectionCache();
        m_used[i] = false;
        if (i == m_current)
            m_sent_on_current = 0;
    }
}

void KoHttpClient::add_pending(const QSharedPointer<KoRequestItem> &item)
{
    QMutexLocker locker(&m_lock);
    m_pending.insert(item->serial(), item);
}

QSharedPointer<KoRequestItem> KoHttpClient::take_pending(const QByteArray &serial)
{
    QMutexLocker locker(&m_lock);
    return m_pending.take(serial);
}

void KoHttpClient::remove_request(KoCommandReceiver *recver_addr)
{
    QMutexLocker locker(&m_lock);
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it.value()->receiver() == recver_addr)
            it = m_pending.erase(it);
        else
            ++it;
    }
}

bool KoHttpClient::is_login() const
{
    return m_policy->is_login();
}

void KoHttpClient::clear_cookies()
{
    m_policy->clear_cookies();
}

void KoHttpClient::set_request_timeout(int milliseconds)
{
    m_request_timeout_ms = milliseconds;
}

void KoHttpClient::set_reply_size_limit(qint64 bytes)
{
    m_reply_size_limit = bytes;
}

int KoHttpClient::pending_count() const
{
    QMutexLocker locker(&m_lock);
    return m_pending.size();
}
