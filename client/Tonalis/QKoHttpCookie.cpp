#include "QKoHttpCookie.h"

#include "KoCookiesTable.h"
#include "TnLocalDb.h"

#include <QDateTime>
#include <QNetworkCookie>

QKoHttpCookie::QKoHttpCookie(QObject *parent, KoCookiesTable *table)
    : QNetworkCookieJar(parent)
    , m_table(table)
{
    if (KoCookiesTable *cookies = this->table()) {
        // The standard insertion: a cookie already expired is taken as a deletion.
        for (const QNetworkCookie &cookie : cookies->load_cookies())
            insertCookie(cookie);
    }
}

KoCookiesTable *QKoHttpCookie::table() const
{
    return m_table ? m_table : TnLocalDb::instance()->cookies_table();
}

void QKoHttpCookie::save_cookies()
{
    if (KoCookiesTable *cookies = table())
        cookies->save_all(allCookies());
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
