#pragma once

#include <QByteArray>
#include <QString>
#include <SQLiteCpp/Database.h>

#include <functional>
#include <memory>

class QObject;
class KoStoreWrites;

// Opening a local store's SQLite file, shared by the stores of both programs; each store
// brings its own tables.

using KoCreateTables = std::function<void(SQLite::Database &)>;

// Opens (creating it when missing) the database file at `path`, a UTF-8 path handed to
// SQLite unchanged, lets `create_tables` make the store's tables and switches foreign keys
// on. Prints "error:<text>" and returns null when any of that fails; an empty path counts
// as a failure, since SQLite would silently open a throw-away database for it. A file that is
// not a database is never written: it fails here and is left as it is; so does anything but a
// regular file (a device, a FIFO), and a file whose tables cannot be made (read-only, a full
// disk). A new file is made open to its owner only (0600); an existing one that its group or
// others may use loses those rights, as do its journals; one marked read-only (no write right
// for anyone) is opened read-only, also by the superuser.
// `busy_timeout_ms` is how long a statement waits for another connection's lock before it
// fails; 0 fails at once. When `failure` is given it receives SQLite's text of the failure
// (empty on success); when `tables_locked` is given, a lock held by another connection while
// the tables are looked at leaves the database open and sets it to true (the tables are then
// still to be made) instead of failing.
std::unique_ptr<SQLite::Database> ko_open_store_database(const QByteArray &path,
    const KoCreateTables &create_tables, int busy_timeout_ms = 0, QString *failure = nullptr,
    bool *tables_locked = nullptr);

// Creates the table `name` with `create_statement` unless a table of that name exists; an
// existing table is used as it is, whatever its columns. Prints "error:<text>" and returns
// false when the look-up or the creation fails; another connection's lock is thrown on, so
// that the caller can try again later, and so is a failure that says the file itself cannot be
// written (KoStoreWrites::is_file_failure), so that the store is not taken as usable.
bool ko_create_table(SQLite::Database &database, const char *name, const char *create_statement);

// One open store file: the connection, its kept writes (KoStoreWrites.h) and, when the file
// could not be used, why. Made by a store's open(); GUI thread only.
class KoStoreConnection {
public:
    // Opens at once; a file locked by another program still opens, its missing tables are
    // made once the lock goes.
    KoStoreConnection(const QByteArray &path, const KoCreateTables &create_tables);
    // Gives the kept writes their last chance, then closes.
    ~KoStoreConnection();
    KoStoreConnection(const KoStoreConnection &) = delete;
    KoStoreConnection &operator=(const KoStoreConnection &) = delete;

    // Null when the file could not be opened.
    SQLite::Database *database() const { return m_database.get(); }
    // Null when the file could not be opened.
    KoStoreWrites *writes() const { return m_writes.get(); }
    const QByteArray &path() const { return m_path; }
    // SQLite's text of why the file cannot be used; empty while it can.
    const QString &failure() const { return m_failure; }

private:
    QByteArray m_path;
    QString m_failure;
    std::unique_ptr<SQLite::Database> m_database;
    std::unique_ptr<KoStoreWrites> m_writes;
};

// Calls `tell(path, reason)` once when the store cannot be used: at once when the file could
// not be opened (`connection` null counts as not opened) or a write already failed for a
// reason other than a lock, or later at the first write that so fails (a read-only file or
// folder). `path` is the file's, in the system's notation; `reason` SQLite's text.
void ko_when_store_fails(const KoStoreConnection *connection,
    std::function<void(const QString &path, const QString &reason)> tell);

// What happens when the application quits with writes of `connection` still kept after their
// last chance (KoStoreWrites::quit_wait_ms): `tell(path, count)` is called with the file's path
// and how many writes are kept. It may return a box it opened, a QObject that goes away when the
// user closes it: the quit then waits, the writes still tried every retry_interval_ms, until they
// are written (the box is then closed) or the box is gone. Whatever is still not written then is
// printed on standard error as "error:<path> stayed locked; <count> change(s) not written".
void ko_when_quit_leaves_writes(const KoStoreConnection *connection,
    std::function<QObject *(const QString &path, int count)> tell);
