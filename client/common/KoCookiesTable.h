#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace SQLite {
class Database;
}
class KoStoreWrites;

// The cookies table of the companion's store: one row per cookie name (a later cookie of
// the same name replaces the row, whatever its domain and path), the expiry as Qt::TextDate
// text, empty for a session cookie. The secure and script-access flags are not kept.
//
// Names, values, domains and paths are stored as BLOBs and read back as bytes: the declared
// type STRING has numeric affinity, which would turn "000123" into 123, ".1" into 0.1 and a
// long digit token into a rounded real. Rows that earlier builds wrote as text (or as the
// numbers it became) are read as they are, and a cookie of their name replaces them.
//
// Every operation returns its neutral result (nothing, the cookies read so far) without a
// database or on a failure, which it prints as "error:<text>" on standard output.
class KoCookiesTable {
public:
    static constexpr char table_name[] = "cookies";
    static constexpr char create_statement[] = "CREATE TABLE cookies ("
                                               "pk_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
                                               "cookie_key STRING UNIQUE NOT NULL, "
                                               "cookie_val STRING, "
                                               "cookie_domain STRING, "
                                               "cookie_path STRING, "
                                               "cookie_expires STRING)";

    // The database stays the store's; null makes every operation neutral. `writes`: the
    // store's, which keeps writes that meet a lock; null writes straight through.
    explicit KoCookiesTable(SQLite::Database *database, KoStoreWrites *writes = nullptr);

    // Every stored cookie, in row order. `complete`, when given, tells whether the whole table
    // was read (false without a database, or when the read failed part-way, a lock included).
    // From a delete_all() until its rows are gone (kept for later, or failed), the table reads
    // as the empty table it is to be.
    QList<QNetworkCookie> load_cookies(bool *complete = nullptr);
    // Inserts the cookie or replaces the row of its name.
    void save_cookie(const QNetworkCookie &cookie);
    void replace_cookie(const std::string &key, const std::string &value, const std::string &domain,
        const std::string &path, const std::string &expires);
    // Makes the rows mirror `cookies` in one transaction: the rows of names not among them
    // deleted, so a cookie the server removed stays removed, then each cookie saved in order,
    // so the rows follow the list. On a failure nothing changes.
    void save_all(const QList<QNetworkCookie> &cookies);
    // For a jar that does not know what the table held: saves each cookie and deletes only the
    // rows of `removed_names`, in one transaction; every other row stays.
    void save_and_remove(
        const QList<QNetworkCookie> &cookies, const QList<QByteArray> &removed_names);
    // Deletes every row. `done`, when given, is called once the delete is through: with an
    // empty text when the rows are gone, with SQLite's text when it failed and they stay; at
    // once, or later when it meets another program's lock.
    void delete_all(std::function<void(const QString &failure)> done = {});

private:
    SQLite::Database *m_database;
    KoStoreWrites *m_writes;
    // True while the last delete_all() has not emptied the table.
    std::shared_ptr<bool> m_emptying;
};
