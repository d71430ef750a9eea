#include "StoreTestSupport.h"

#include "KoLocalDb.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <future>

namespace {

// The program under test may be writing the file at the same moment: a look at it waits for
// that write to end, as the program's own connections do, instead of failing at once.
constexpr int kBusyTimeoutMs = 10000;

} // namespace

QMap<QString, QString> schema_of(const QString &path)
{
    QMap<QString, QString> tables;
    SQLite::Database database(path.toStdString(), SQLite::OPEN_READONLY, kBusyTimeoutMs);
    SQLite::Statement statement(database, "select name, sql from sqlite_master where type='table'");
    while (statement.executeStep())
        tables.insert(QString::fromStdString(statement.getColumn(0).getString()),
            QString::fromStdString(statement.getColumn(1).getString()));
    return tables;
}

void exec_sql(const QString &path, const QString &sql)
{
    SQLite::Database database(
        path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, kBusyTimeoutMs);
    database.exec(sql.toStdString());
}

QString query_text(const QString &path, const QString &sql)
{
    SQLite::Database database(path.toStdString(), SQLite::OPEN_READONLY, kBusyTimeoutMs);
    SQLite::Statement statement(database, sql.toStdString());
    if (!statement.executeStep())
        return QString();
    return QString::fromStdString(statement.getColumn(0).getString());
}

std::thread hold_write_lock(const QString &path, int milliseconds, const QString &sql)
{
    std::promise<void> locked;
    std::future<void> held = locked.get_future();
    std::thread writer([path, milliseconds, sql, locked = std::move(locked)]() mutable {
        SQLite::Database database(path.toStdString(), SQLite::OPEN_READWRITE);
        database.exec("BEGIN IMMEDIATE");
        if (!sql.isEmpty())
            database.exec(sql.toStdString());
        locked.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        database.exec("COMMIT");
    });
    held.wait();
    return writer;
}

std::unique_ptr<KoLocalDb> open_store_at(const QString &path)
{
    const QByteArray utf8 = path.toUtf8();
    KoLocalDb::set_path_provider([utf8] { return utf8; });
    return std::make_unique<KoLocalDb>();
}
