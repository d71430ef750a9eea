#include "QKoHttpCookie.h"

#include "KoCookiesTable.h"
#include "TnLocalDb.h"

#include <QDateTime>
#include <QNetworkCookie>
#include <QSet>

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
// The domain a cookie counts towards: its domain attribute, or the host that set it.
QString counted_domain(const QNetworkCookie &cookie)
{
    const QString domain = cookie.domain();
    return domain.startsWith(QLatin1Char('.')) ? domain.mid(1) : domain;
}

bool same_cookie(const QNetworkCookie &a, const QNetworkCookie &b)
{
    return a.name() == b.name() && a.domain() == b.domain() && a.path() == b.path();
}
} // namespace

bool QKoHttpCookie::within_bounds(const QNetworkCookie &cookie) const
{
    const int bytes = cookie.toRawForm(QNetworkCookie::Full).size();
    if (bytes > max_cookie_bytes) {
        qWarning("cookie jar: dropped the cookie %s of %s: %d bytes, over the %d a cookie may "
                 "have",
            cookie.name().left(64).constData(), qUtf8Printable(cookie.domain()), bytes,
            max_cookie_bytes);
        return false;
    }
    // A deletion or a new value of a cookie held already adds nothing.
    if (cookie.expirationDate().isValid()
        && cookie.expirationDate() < QDateTime::currentDateTimeUtc())
        return true;
    const QString domain = counted_domain(cookie);
    int held = 0;
    for (const QNetworkCookie &other : allCookies()) {
        if (same_cookie(other, cookie))
            return true;
        if (counted_domain(other) == domain)
            ++held;
    }
    if (held < max_cookies_per_domain)
        return true;
    qWarning("cookie jar: dropped the cookie %s of %s: the domain holds %d cookies already",
        cookie.name().left(64).constData(), qUtf8Printable(domain), held);
    return false;
}

bool QKoHttpCookie::insertCookie(const QNetworkCookie &cookie)
{
    if (!within_bounds(cookie))
        return false;
    const bool kept = QNetworkCookieJar::insertCookie(cookie);
    if (kept)
        m_removed.remove(cookie.name());
    else
        m_removed.insert(cookie.name());
    return kept;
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
    const QList<QNetworkCookie> held = allCookies();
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
