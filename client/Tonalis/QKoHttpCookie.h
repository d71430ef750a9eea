#pragma once

#include <QNetworkCookieJar>

class KoCookiesTable;

// The companion client's cookie jar: the standard jar, filled from the store's cookies table
// when it is made and written back to it after every reply the server answered. GUI thread
// only, like the client that owns it.
class QKoHttpCookie : public QNetworkCookieJar {
    Q_OBJECT
public:
    // `table` null: the process-wide store's table (TnLocalDb), looked up at each use; none
    // while the store is not open, and the jar then keeps the cookies of this run only.
    explicit QKoHttpCookie(QObject *parent = nullptr, KoCookiesTable *table = nullptr);

    // Makes the stored rows mirror the jar (one row per cookie name).
    void save_cookies();
    // True while a "Session-Id" cookie is valid (one without expiry does not count) and the
    // last "login" cookie, if any, does not say "false".
    bool is_login() const;
    // Empties the jar, then the table.
    void clear_cookies();

private:
    KoCookiesTable *table() const;

    KoCookiesTable *m_table;
};
