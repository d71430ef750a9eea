#include "KoCookiesTable.h"

#include "KoStoreWrites.h"

#include <QDateTime>
#include <QSet>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <memory>

namespace {

// The bytes of a column up to its first zero byte, whatever type SQLite stored it as (a row
// written as text or number by an older build reads as that value's text).
QByteArray column_bytes(const SQLite::Column &column)
{
    const auto *data = static_cast<const char *>(column.getBlob());
    const QByteArray bytes = data ? QByteArray(data, column.getBytes()) : QByteArray();
    const int zero = bytes.indexOf('\0');
    return zero < 0 ? bytes : bytes.left(zero);
}

std::string expiry_text(const QNetworkCookie &cookie)
{
    const QDateTime expires = cookie.expirationDate();
    return expires.isValid() ? expires.toString(Qt::TextDate).toStdString() : std::string();
}

// Bound as a BLOB: the declared type STRING has numeric affinity, which would store the text
// "0123" as 123 and ".1" as 0.1.
void bind_bytes(SQLite::Statement &statement, int index, const QByteArray &bytes)
{
    statement.bind(index, bytes.constData(), bytes.size());
}

// The rows of a name: a BLOB, as written now, or what an earlier build wrote, a text that the
// column's affinity may have turned into a number (a text bound here is compared the same way).
constexpr char kRowsOfName[] = "(cookie_key=? or cookie_key=?)";

void bind_name(SQLite::Statement &statement, int index, const QByteArray &name)
{
    bind_bytes(statement, index, name);
    statement.bind(index + 1, name.toStdString());
}

// Within a transaction of the caller's.
void replace_row(SQLite::Database &database, const QNetworkCookie &cookie)
{
    // A row an earlier build wrote for the name is text or a number: the UNIQUE name does not
    // meet it, and the table keeps one row per name.
    SQLite::Statement earlier(database, "delete from cookies where cookie_key=?");
    earlier.bind(1, cookie.name().toStdString());
    earlier.exec();
    SQLite::Statement statement(database,
        "replace into cookies(cookie_key,cookie_val,cookie_domain,cookie_path,cookie_expires) "
        "values (?,?,?,?,?)");
    bind_bytes(statement, 1, cookie.name());
    bind_bytes(statement, 2, cookie.value());
    bind_bytes(statement, 3, cookie.domain().toUtf8());
    bind_bytes(statement, 4, cookie.path().toUtf8());
    statement.bind(5, expiry_text(cookie));
    statement.exec();
}

} // namespace

KoCookiesTable::KoCookiesTable(SQLite::Database *database, KoStoreWrites *writes)
    : m_database(database)
    , m_writes(writes)
{ }

QList<QNetworkCookie> KoCookiesTable::load_cookies(bool *complete)
{
    QList<QNetworkCookie> cookies;
    const bool read = ko_db_read(m_database, m_writes, false, [&](SQLite::Database &database) {
        SQLite::Statement statement(database,
            "select cookie_key,cookie_val,cookie_domain,cookie_path,cookie_expires from cookies "
            "order by pk_id");
        while (statement.executeStep()) {
            QNetworkCookie cookie;
            cookie.setName(column_bytes(statement.getColumn(0)));
            cookie.setValue(column_bytes(statement.getColumn(1)));
            cookie.setDomain(QString::fromUtf8(column_bytes(statement.getColumn(2))));
            cookie.setPath(QString::fromUtf8(column_bytes(statement.getColumn(3))));
            // An empty text parses as an invalid date: a session cookie again.
            cookie.setExpirationDate(QDateTime::fromString(
                QString::fromUtf8(column_bytes(statement.getColumn(4))), Qt::TextDate));
            cookies.append(cookie);
        }
        return true;
    });
    if (m_emptying && *m_emptying) {
        if (complete)
            *complete = true;
        return {};
    }
    if (complete)
        *complete = read;
    return cookies;
}

void KoCookiesTable::save_cookie(const QNetworkCookie &cookie)
{
    ko_db_write(m_database, m_writes, std::string(), [cookie](SQLite::Database &database) {
        SQLite::Transaction transaction(database, SQLite::TransactionBehavior::IMMEDIATE);
        replace_row(database, cookie);
        transaction.commit();
    });
}

void KoCookiesTable::replace_cookie(const std::string &key, const std::string &value,
    const std::string &domain, const std::string &path, const std::string &expires)
{
    QNetworkCookie cookie(QByteArray::fromStdString(key), QByteArray::fromStdString(value));
    cookie.setDomain(QString::fromStdString(domain));
    cookie.setPath(QString::fromStdString(path));
    cookie.setExpirationDate(QDateTime::fromString(QString::fromStdString(expires), Qt::TextDate));
    save_cookie(cookie);
}

void KoCookiesTable::save_all(const QList<QNetworkCookie> &cookies)
{
    // A later mirror makes an earlier one kept for later pointless.
    ko_db_write(m_database, m_writes, "cookies:mirror", [cookies](SQLite::Database &database) {
        // Immediate: the write lock is taken (or waited for) before anything is read, so a
        // second program writing at the same time cannot make the commit fail half way.
        SQLite::Transaction transaction(database, SQLite::TransactionBehavior::IMMEDIATE);
        // The rows of names no longer held go before any is written, so the file never holds
        // more rows than the jar (a page left free stays in the file).
        QSet<qint64> kept;
        SQLite::Statement find(
            database, std::string("select pk_id from cookies where ") + kRowsOfName);
        for (const QNetworkCookie &cookie : cookies) {
            bind_name(find, 1, cookie.name());
            while (find.executeStep())
                kept.insert(find.getColumn(0).getInt64());
            find.reset();
        }
        QList<qint64> stale;
        SQLite::Statement rows(database, "select pk_id from cookies");
        while (rows.executeStep()) {
            const qint64 row = rows.getColumn(0).getInt64();
            if (!kept.contains(row))
                stale.append(row);
        }
        SQLite::Statement remove(database, "delete from cookies where pk_id=?");
        for (const qint64 row : stale) {
            remove.bind(1, static_cast<int64_t>(row));
            remove.exec();
            remove.reset();
        }
        for (const QNetworkCookie &cookie : cookies)
            replace_row(database, cookie);
        transaction.commit();
    });
}

void KoCookiesTable::save_and_remove(
    const QList<QNetworkCookie> &cookies, const QList<QByteArray> &removed_names)
{
    ko_db_write(m_database, m_writes, std::string(),
        [cookies, removed_names](SQLite::Database &database) {
        SQLite::Transaction transaction(database, SQLite::TransactionBehavior::IMMEDIATE);
        for (const QNetworkCookie &cookie : cookies)
            replace_row(database, cookie);
        SQLite::Statement remove(database, std::string("delete from cookies where ") + kRowsOfName);
        for (const QByteArray &name : removed_names) {
            bind_name(remove, 1, name);
            remove.exec();
            remove.reset();
        }
        transaction.commit();
    });
}

void KoCookiesTable::delete_all(std::function<void(const QString &failure)> done)
{
    if (!m_database)
        return;
    // The table reads as empty until the rows are gone, also after a failed delete: what the
    // user asked to forget is not read back in this run.
    auto owed = std::make_shared<bool>(true);
    m_emptying = owed;
    ko_db_write(m_database, m_writes, std::string(), [owed, done](SQLite::Database &database) {
        try {
            database.exec("delete from cookies");
        } catch (const SQLite::Exception &error) {
            // A lock keeps it for later; anything else ends it.
            if (done && !KoStoreWrites::is_lock(error))
                done(QString::fromUtf8(error.what()));
            throw;
        }
        *owed = false;
        if (done)
            done(QString());
    });
}
