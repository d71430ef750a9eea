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

bool QKoHttpCookie::insertCookie(const QNetworkCookie &cookie)
{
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
