#pragma once

#include <QHash>
#include <QNetworkCookieJar>
#include <QSet>

class KoCookiesTable;

// The companion client's cookie jar: the standard jar, filled from the store's cookies table
// when it is made and written back to it after every reply the server answered. GUI thread
// only, like the client that owns it.
//
// Bounded as browsers bound theirs (the least limits the cookie standard asks of a client): a
// cookie larger than max_cookie_bytes (name, value and attributes) is not taken; it is dropped
// with a warning, and a cookie of that name held before stays. The jar holds at most
// max_cookies live cookies in all, whatever domain they were set for (the server's host and its
// parent domains together). A new cookie is always taken: as the standard evicts, expired
// cookies go first (whenever a cookie comes), then, when the jar is full, the least recently
// used (set or sent), with a warning; the sign-in cookie ("Session-Id") goes only when the jar
// holds nothing else to drop. This holds for a reply's cookies and for those read from the
// store alike, so neither the store nor a request's Cookie header grows without end.
//
// What was used when is known in this run only; the store keeps the order instead: rows are
// written least recently used first, and read back in row order.
class QKoHttpCookie : public QNetworkCookieJar {
    Q_OBJECT
public:
    static constexpr int max_cookie_bytes = 4096;
    // The standard's least per domain; with max_cookie_bytes each, about 200 KB in all.
    static constexpr int max_cookies = 50;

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
    // The standard choice; the cookies chosen count as used now.
    QList<QNetworkCookie> cookiesForUrl(const QUrl &url) const override;
    // The standard insertion within the bounds; it also notes which names the server removed.
    bool insertCookie(const QNetworkCookie &cookie) override;
    bool deleteCookie(const QNetworkCookie &cookie) override;
    // Empties the jar, then the table.
    void clear_cookies();

private:
    KoCookiesTable *table() const;
    // Whether the jar may take `cookie` at all; warns when not.
    bool small_enough(const QNetworkCookie &cookie) const;
    // Drops every cookie that has expired since it came.
    void drop_expired();
    // Drops one cookie to make room for a new one; warns.
    void drop_least_recently_used();
    // When `cookie` was last set or sent, as a count of uses; 0 when not known.
    quint64 last_use(const QNetworkCookie &cookie) const;
    void note_use(const QNetworkCookie &cookie) const;

    KoCookiesTable *m_table;
    // Whether the whole table was read into the jar when it was made.
    bool m_loaded = false;
    // Names whose last cookie was a deletion (one already expired) or was dropped for a bound.
    QSet<QByteArray> m_removed;
    // Name, domain and path of each held cookie -> its last use; the uses so far.
    mutable QHash<QByteArray, quint64> m_last_use;
    mutable quint64 m_uses = 0;
};
