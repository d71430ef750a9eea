#include "KoStoreDatabase.h"

#include "KoDbCall.h"
#include "KoStoreWrites.h"
#include "PrivateFiles.h"

#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <cstdio>

namespace {
// Readies the file for SQLite: the store holds the sign-in session and the user's choices, so a
// new file is the owner's alone from the moment it exists (SQLite would make it with the
// process's umask, and its journals copy the file's mode), and an older one others could read
// is closed to them. Returns the flags to open it with: read-only when the file is marked so.
int prepare_store_file(const QByteArray &path)
{
    using namespace ko::platform;
    switch (pathKind(path)) {
    case PathKind::Missing:
        // Whatever stops this stops SQLite too, which then says why.
        createPrivateFile(path);
        break;
    case PathKind::RegularFile:
        for (const char *suffix : { "", "-journal", "-wal" }) {
            const QByteArray file = path + suffix;
            const QString failure = tightenPrivateFile(file);
            if (!failure.isEmpty())
                std::printf("error:%s: cannot close it to other users: %s\n", file.constData(),
                    qPrintable(failure));
        }
        if (isReadOnlyFile(path))
            return SQLite::OPEN_READONLY;
        break;
    case PathKind::Folder:
        // SQLite refuses it with its own words.
        break;
    case PathKind::Other:
        // A device (a link to /dev/null), a FIFO or a socket swallows what is written and
        // reads as empty: changes would look kept and be gone.
        throw SQLite::Exception("not a regular file");
    }
    return SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE;
}
} // namespace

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
        const int flags = prepare_store_file(path);
        database = std::make_unique<SQLite::Database>(path.toStdString(), flags, busy_timeout_ms);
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
        // A file that cannot take a table cannot keep anything: the store is not usable.
        if (KoStoreWrites::is_lock(error) || KoStoreWrites::is_file_failure(error))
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
    // A write that failed before anyone listened (while the store opened) is told now.
    if (!connection->writes()->failure().isEmpty()) {
        tell(path, connection->writes()->failure());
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
