#include "KoTonalClientPolicy.h"

#include "KoDataBus.h"
#include "KoHttpClient.h"
#include "QKoHttpCookie.h"
#include "kodata.pb.h"

#include <QNetworkAccessManager>

namespace {
// Copies `message` into `field` when it is of the field's type. A message of another type
// is a caller's mistake that would otherwise abort inside the protobuf runtime.
template <typename Field> bool copy_into(Field *field, const google::protobuf::Message &message)
{
    if (message.GetDescriptor() != Field::descriptor())
        return false;
    field->CopyFrom(message);
    return true;
}
} // namespace

KoTonalClientPolicy::KoTonalClientPolicy(KoCookiesTable *cookies)
    : m_cookies(cookies)
{ }

bool KoTonalClientPolicy::prepare(int command, const google::protobuf::Message *message,
    kodata::KoRequest *envelope, Route *route) const
{
    const bool tonal = command >= kodata::CMD_TN_DIV && command <= kodata::CMD_TN_END_DIV;
    route->path = tonal ? QStringLiteral("/v1/tonal") : QString();
    route->post = true;
    if (!message)
        return true;
    if (command >= kodata::CMD_TN_USER_LOGIN && command <= kodata::CMD_TN_USER_END_DIV)
        return copy_into(envelope->mutable_tn_user(), *message);
    if (command == kodata::CMD_TN_GET)
        return copy_into(envelope->mutable_tonal(), *message);
    route->post = false;
    return true;
}

QString KoTonalClientPolicy::user_agent() const
{
    return QStringLiteral("%1/%2/%3")
        .arg(QStringLiteral("KoTonalis"), QStringLiteral("tonal"), QStringLiteral("1.1.7"));
}

QString KoTonalClientPolicy::failure_text() const
{
    return QStringLiteral("后台维护中，请稍后");
}

// A server that does not answer is not one under maintenance: the user's own network may be
// the cause, and the text must not send them away to wait.
QString KoTonalClientPolicy::timeout_text() const
{
    return QStringLiteral("连接服务器超时，请检查网络后重试");
}

void KoTonalClientPolicy::attach(KoHttpClient *client, QNetworkAccessManager *manager)
{
    m_jar = new QKoHttpCookie(manager, m_cookies);
    manager->setCookieJar(m_jar);
    // The main window withdraws its pending requests through the bus when it goes.
    QObject::connect(KoDataBus::instance(), SIGNAL(remove_http_receiver(KoCommandReceiver *)),
        client, SLOT(remove_request(KoCommandReceiver *)));
}

void KoTonalClientPolicy::reply_arrived(QNetworkReply *)
{
    // The cookies this reply set are in the jar already: the network layer stores them as
    // the headers arrive.
    if (m_jar)
        m_jar->save_cookies();
}

QKoHttpCookie *KoTonalClientPolicy::cookie_jar() const
{
    return m_jar;
}

bool KoTonalClientPolicy::is_login() const
{
    return m_jar && m_jar->is_login();
}

void KoTonalClientPolicy::clear_cookies()
{
    if (m_jar)
        m_jar->clear_cookies();
}
