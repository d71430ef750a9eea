#pragma once

#include <QNetworkCookieJar>
#include <QSet>

class KoCookiesTable;

// The companion client's cookie jar: the standard jar, filled from the store's cookies table
// when it is made and written back to it after every reply the server answered. GUI thread
// only, like the client that owns it.
//
// Bounded as browsers bound theirs (the least limits the cookie standard asks of a client): a
// cookie larger than max_cookie_bytes (name, value and attributes) is not taken, nor a new one
// for a domain that holds max_cookies_per_domain already; each is dropped with a warning, and
// a cookie of that name held before stays. This holds for a reply's cookies and for those read
// from the store alike, so neither the store nor a request's Cookie header grows without end.
class QKoHttpCookie : public QNetworkCookieJar {
    Q_OBJECT
public:
    static constexpr int max_cookie_bytes = 4096;
    static constexpr int max_cookies_per_domain = 50;

    // `table` null: the process-wide store's table (TnLocalDb), looked up at each use; none
    // while the store is not open, and the jar then keeps the cookies of this run only.
    explicit QKoHttpCookie(QObject *parent = nullptr, KoCookiesTable *table = nullptr);

    // Makes the stored rows mirror the jar (one row per cookie name). A jar that could not
    // read the table when it was made deletes no row but those of the cookies the server
    // removed in this run.
    void save_cookies();
    // True while a "Session-Id" cookie is valid (one without expiry does not count) and the
    // last "login" cookie, if any, does not say "false".
    bool is_login() const;
    // The standard insertion within the bounds; it also notes which names the server removed.
    bool insertCookie(const QNetworkCookie &cookie) override;
    // Empties the jar, then the table.
    void clear_cookies();

private:
    KoCookiesTable *table() const;
    // Whether the jar may take `cookie`; warns when not.
    bool within_bounds(const QNetworkCookie &cookie) const;

    KoCookiesTable *m_table;
    // Whether the whole table was read into the jar when it was made.
    bool m_loaded = false;
    // Names whose last cookie was a deletion (one already expired).
    QSet<QByteArray> m_removed;
};
