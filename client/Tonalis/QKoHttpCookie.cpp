#include "QKoHttpCookie.h"

#include "KoCookiesTable.h"
#include "TnLocalDb.h"

#include <QDateTime>
#include <QNetworkCookie>
#include <QSet>

#include <algorithm>
#include <utility>

QKoHttpCookie::QKoHttpCookie(QObject *parent, KoCookiesTable *table)
    : QNetworkCookieJar(parent)
    , m_table(table)
{
    if (KoCookiesTable *cookies = this->table()) {
        // The standard insertion: a cookie already expired is taken as a deletion.
        const QList<QNetworkCookie> stored = cookies->load_cookies(&m_loaded);
        for (const QNetworkCookie &cookie : stored)
            insertCookie(cookie);
    }
}

namespace {
// Name, domain and path: what makes two cookies the same one.
QByteArray identity(const QNetworkCookie &cookie)
{
    return cookie.name() + '\0' + cookie.domain().toUtf8() + '\0' + cookie.path().toUtf8();
}

bool has_expired(const QNetworkCookie &cookie, const QDateTime &now)
{
    return !cookie.isSessionCookie() && cookie.expirationDate() < now;
}

// The cookie that keeps the user signed in: dropped only when nothing else can be.
bool is_sign_in(const QNetworkCookie &cookie)
{
    return cookie.name() == "Session-Id";
}
} // namespace

bool QKoHttpCookie::small_enough(const QNetworkCookie &cookie) const
{
    const int bytes = cookie.toRawForm(QNetworkCookie::Full).size();
    if (bytes <= max_cookie_bytes)
        return true;
    qWarning("cookie jar: dropped the cookie %s of %s: %d bytes, over the %d a cookie may have",
        cookie.name().left(64).constData(), qUtf8Printable(cookie.domain()), bytes,
        max_cookie_bytes);
    return false;
}

void QKoHttpCookie::drop_expired()
{
    // Qt's jar keeps them (it only leaves them out of requests): they would hold room that
    // live cookies need.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QList<QNetworkCookie> held = allCookies();
    for (const QNetworkCookie &cookie : held) {
        if (has_expired(cookie, now)) {
            deleteCookie(cookie);
            m_removed.insert(cookie.name());
        }
    }
}

void QKoHttpCookie::drop_least_recently_used()
{
    const QList<QNetworkCookie> held = allCookies();
    const QNetworkCookie *dropped = nullptr;
    for (const QNetworkCookie &cookie : held) {
        if (!dropped
            || std::make_pair(is_sign_in(cookie), last_use(cookie))
                < std::make_pair(is_sign_in(*dropped), last_use(*dropped)))
            dropped = &cookie;
    }
    if (!dropped)
        return;
    qWarning("cookie jar: dropped the cookie %s of %s: the least recently used of the %d the jar "
             "may hold",
        dropped->name().left(64).constData(), qUtf8Printable(dropped->domain()), max_cookies);
    deleteCookie(*dropped);
    m_removed.insert(dropped->name());
}

bool QKoHttpCookie::insertCookie(const QNetworkCookie &cookie)
{
    if (!small_enough(cookie))
        return false;
    drop_expired();
    // A deletion, or a new value of a cookie held already, adds nothing.
    const QList<QNetworkCookie> held = allCookies();
    const bool adds = !has_expired(cookie, QDateTime::currentDateTimeUtc())
        && std::none_of(held.begin(), held.end(),
            [&cookie](const QNetworkCookie &other) { return other.hasSameIdentifier(cookie); });
    for (int count = held.size(); adds && count >= max_cookies; --count)
        drop_least_recently_used();
    const bool kept = QNetworkCookieJar::insertCookie(cookie);
    if (kept) {
        m_removed.remove(cookie.name());
        note_use(cookie);
    } else {
        m_removed.insert(cookie.name());
    }
    return kept;
}

bool QKoHttpCookie::deleteCookie(const QNetworkCookie &cookie)
{
    m_last_use.remove(identity(cookie));
    return QNetworkCookieJar::deleteCookie(cookie);
}

QList<QNetworkCookie> QKoHttpCookie::cookiesForUrl(const QUrl &url) const
{
    const QList<QNetworkCookie> chosen = QNetworkCookieJar::cookiesForUrl(url);
    for (const QNetworkCookie &cookie : chosen)
        note_use(cookie);
    return chosen;
}

quint64 QKoHttpCookie::last_use(const QNetworkCookie &cookie) const
{
    return m_last_use.value(identity(cookie));
}

void QKoHttpCookie::note_use(const QNetworkCookie &cookie) const
{
    m_last_use.insert(identity(cookie), ++m_uses);
}

KoCookiesTable *QKoHttpCookie::table() const
{
    return m_table ? m_table : TnLocalDb::instance()->cookies_table();
}

void QKoHttpCookie::save_cookies()
{
    KoCookiesTable *cookies = table();
    if (!cookies)
        return;
    // Least recently used first: the next start reads them back in this order.
    QList<QNetworkCookie> held = allCookies();
    std::stable_sort(
        held.begin(), held.end(), [this](const QNetworkCookie &a, const QNetworkCookie &b) {
            return last_use(a) < last_use(b);
        });
    if (m_loaded) {
        cookies->save_all(held);
        return;
    }
    // The stored cookies never reached this jar (the store was locked at start, say): its
    // being empty says nothing about them. Only what the server removed goes.
    QSet<QByteArray> removed = m_removed;
    for (const QNetworkCookie &cookie : held)
        removed.remove(cookie.name());
    cookies->save_and_remove(held, removed.values());
}

bool QKoHttpCookie::is_login() const
{
    const QList<QNetworkCookie> cookies = allCookies();
    const QNetworkCookie *login = nullptr;
    const QNetworkCookie *session = nullptr;
    for (const QNetworkCookie &cookie : cookies) {
        if (cookie.name() == "login")
            login = &cookie;
        else if (cookie.name() == "Session-Id")
            session = &cookie;
    }
    if (!session || !session->expirationDate().isValid()
        || session->expirationDate() < QDateTime::currentDateTime())
        return false;
    return !(login && login->value() == "false");
}

void QKoHttpCookie::clear_cookies()
{
    const QList<QNetworkCookie> cookies = allCookies();
    for (const QNetworkCookie &cookie : cookies)
        deleteCookie(cookie);
    if (KoCookiesTable *stored = table())
        stored->delete_all();
}
