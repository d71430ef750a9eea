#include "KoStoreDatabase.h"

#include "KoDbCall.h"
#include "KoStoreWrites.h"

#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <cstdio>

std::unique_ptr<SQLite::Database> ko_open_store_database(const QByteArray &path,
    const KoCreateTables &create_tables, int busy_timeout_ms, QString *failure,
    bool *tables_locked)
{
    if (failure)
        failure->clear();
    if (tables_locked)
        *tables_locked = false;
    std::unique_ptr<SQLite::Database> database;
    try {
        if (path.isEmpty())
            throw SQLite::Exception("no database path");
        database = std::make_unique<SQLite::Database>(
            path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, busy_timeout_ms);
        try {
            // Reading the schema tells a database from any other file before anything is
            // written; the table look-ups below would swallow that failure one by one.
            SQLite::Statement(*database, "select count(*) from sqlite_master").executeStep();
            create_tables(*database);
        } catch (const SQLite::Exception &error) {
            if (!tables_locked || !KoStoreWrites::is_lock(error))
                throw;
            // Another program holds the file: it is ours to use once the lock goes.
            ko_db_report(error);
            *tables_locked = true;
        }
        database->exec("PRAGMA foreign_keys=ON");
        return database;
    } catch (const SQLite::Exception &error) {
        ko_db_report(error);
        if (failure)
            *failure = QString::fromUtf8(error.what());
        return nullptr;
    }
}

bool ko_create_table(SQLite::Database &database, const char *name, const char *create_statement)
{
    try {
        if (!database.tableExists(name))
            database.exec(create_statement);
        return true;
    } catch (const SQLite::Exception &error) {
        if (KoStoreWrites::is_lock(error))
            throw;
        ko_db_report(error);
        return false;
    }
}

KoStoreConnection::KoStoreConnection(const QByteArray &path, const KoCreateTables &create_tables)
    : m_path(path)
{
    bool tables_locked = false;
    m_database = ko_open_store_database(
        path, create_tables, KoStoreWrites::busy_timeout_ms, &m_failure, &tables_locked);
    if (!m_database)
        return;
    m_writes = std::make_unique<KoStoreWrites>(*m_database);
    // Kept as the first write, so that every later one finds its table.
    if (tables_locked)
        m_writes->keep(std::string(), create_tables);
}

KoStoreConnection::~KoStoreConnection()
{
    m_writes.reset();
    m_database.reset();
}

void ko_when_store_fails(const KoStoreConnection *connection,
    std::function<void(const QString &path, const QString &reason)> tell)
{
    if (!connection)
        return;
    const QString path = QDir::toNativeSeparators(QString::fromUtf8(connection->path()));
    if (!connection->failure().isEmpty() || !connection->writes()) {
        tell(path, connection->failure());
        return;
    }
    // write_failed comes once per connection.
    QObject::connect(connection->writes(), &KoStoreWrites::write_failed,
        [path, tell = std::move(tell)](const QString &reason) { tell(path, reason); });
}

void ko_when_quit_leaves_writes(const KoStoreConnection *connection,
    std::function<QObject *(const QString &path, int count)> tell)
{
    if (!connection || !connection->writes())
        return;
    KoStoreWrites *writes = connection->writes();
    QObject::connect(
        writes, &KoStoreWrites::unwritten_at_quit, [writes, tell = std::move(tell)](int count) {
            QPointer<QObject> box = tell(writes->file_name(), count);
            if (box) {
                QEventLoop loop;
                QObject::connect(box, &QObject::destroyed, &loop, &QEventLoop::quit);
                QObject::connect(writes, &KoStoreWrites::pending_written, &loop, &QEventLoop::quit);
                loop.exec();
                delete box.data();
            }
            if (writes->pending() > 0)
                std::fprintf(stderr, "error:%s stayed locked; %d change(s) not written\n",
                    qPrintable(writes->file_name()), writes->pending());
        });
}
