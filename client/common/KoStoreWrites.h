#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace SQLite {
class Database;
class Exception;
} // namespace SQLite

// How a store's connection lives with other programs that open the same file (a backup tool,
// a second look from another program, a second running copy). The file keeps SQLite's rollback
// journal, so a reader briefly blocks a writer and a writer blocks readers.
//
// - Every statement waits up to busy_timeout_ms for another connection's lock: long enough to
//   wait out a brief reader, short enough that the window never freezes.
// - A write that still meets a lock is not lost: it is kept, in order, and written when the
//   lock goes, tried again every retry_interval_ms on the GUI thread's event loop. While writes
//   are kept, or right after a statement met a lock, statements do not wait at all, so a store
//   locked for long costs one user action one wait and no more.
// - Before a read the kept writes are tried, so a read sees them once the lock is gone. While
//   they stay kept, the table objects lay them over what they read (the program sees its own
//   changes at once).
// - A read that meets a lock could not be made: it is not an empty value. try_read() says so,
//   and readable() is emitted once the file can be read again (looked at every
//   retry_interval_ms), so that what was shown in its place can be read anew.
// - When the application quits (and when this object goes) the kept writes get one last
//   chance of quit_wait_ms; when some are still kept then, unwritten_at_quit() says how many,
//   for the program to tell the user.
//
// A write that fails for any other reason is printed as "error:<text>" and dropped; when the
// reason is that the file cannot be written (read-only, damaged, full disk, its tables gone) it
// is also announced once through write_failed(), and failure() keeps it for whoever comes to
// listen later (a failure while the store opens comes before anyone could). GUI thread only.
class KoStoreWrites : public QObject {
    Q_OBJECT
public:
    using Write = std::function<void(SQLite::Database &)>;

    static constexpr int busy_timeout_ms = 250;
    static constexpr int retry_interval_ms = 500;
    static constexpr int quit_wait_ms = 2000;

    // Whether the failure is another connection's lock (SQLITE_BUSY or SQLITE_LOCKED).
    static bool is_lock(const SQLite::Exception &error);
    // Whether the failure says the file itself cannot be written or read (read-only, damaged,
    // full disk, gone, emptied under the store so that its tables are gone), as against a
    // statement that does not fit a table.
    static bool is_file_failure(const SQLite::Exception &error);

    // Sets the connection's busy time-out to busy_timeout_ms. The database must outlive this.
    explicit KoStoreWrites(SQLite::Database &database, QObject *parent = nullptr);
    ~KoStoreWrites() override;

    // Runs `write` now or, while earlier writes are kept or when it meets a lock, keeps it
    // behind them. A write with a non-empty `merge_key` replaces the last kept write when that
    // one has the same key (a later save of the same thing makes the earlier one pointless).
    void write(const std::string &merge_key, Write write);
    // Keeps `write` behind the kept ones without trying it now: the caller just met a lock.
    void keep(const std::string &merge_key, Write write);

    // Runs `read` after trying the kept writes; a lock it meets makes the following statements
    // stop waiting for a while. Failures are printed and give `neutral`.
    template <typename Result, typename Read> Result read(Result neutral, Read &&read);
    // The same, but a failure gives nothing, so that the caller can tell it from a value.
    template <typename Result, typename Read> std::optional<Result> try_read(Read &&read);

    // How many writes are kept.
    int pending() const { return static_cast<int>(m_pending.size()); }
    // How many times the kept writes all reached the file: what a table lays over its reads
    // belongs to one such round.
    quint64 rounds_written() const { return m_rounds_written; }
    // Tries the kept writes now, each statement waiting up to `wait_ms` for a lock; true when
    // none are left.
    bool flush(int wait_ms);
    // True from a read that met a lock until readable().
    bool unread() const { return m_unread; }
    // The path of the file, in the system's notation.
    QString file_name() const;
    // SQLite's text of the write failure announced through write_failed(); empty before one.
    const QString &failure() const { return m_failure; }

signals:
    // The kept writes all reached the file.
    void pending_written();
    // A write failed because the file cannot be written (once per object). `text` is SQLite's.
    void write_failed(const QString &text);
    // After a read met a lock: the file can be read again.
    void readable();
    // The application quits with `count` writes still kept after the last chance.
    void unwritten_at_quit(int count);

private:
    struct Kept {
        std::string merge_key;
        Write write;
    };

    void before_read();
    void met_lock();
    void met_read_lock();
    bool can_read();
    void retry();
    void set_waiting(bool waiting);
    void report_failure(const SQLite::Exception &error);
    // Runs one write; true when it is done with (written, or dropped after a failure that is
    // not a lock).
    bool attempt(const Write &write);

    SQLite::Database &m_database;
    std::deque<Kept> m_pending;
    QTimer m_retry;
    QString m_failure;
    bool m_unread = false;
    quint64 m_rounds_written = 0;
};

#include "KoDbCall.h"

template <typename Result, typename Read> Result KoStoreWrites::read(Result neutral, Read &&read)
{
    return try_read<Result>(std::forward<Read>(read)).value_or(std::move(neutral));
}

template <typename Result, typename Read> std::optional<Result> KoStoreWrites::try_read(Read &&read)
{
    before_read();
    try {
        return std::forward<Read>(read)(m_database);
    } catch (const SQLite::Exception &error) {
        ko_db_report(error);
        if (is_lock(error))
            met_read_lock();
        return std::nullopt;
    }
}

// The table objects' way in: through the store's writes when it has them, else straight to the
// database (tests' bare tables), keeping the contract of KoDbCall.h either way.
template <typename Result, typename Read>
Result ko_db_read(SQLite::Database *database, KoStoreWrites *writes, Result neutral, Read &&read)
{
    if (!database)
        return neutral;
    if (writes)
        return writes->read(std::move(neutral), std::forward<Read>(read));
    return ko_db_call(database, std::move(neutral), std::forward<Read>(read));
}

// ko_db_read that tells a failed read (nothing) from a value.
template <typename Result, typename Read>
std::optional<Result> ko_db_try_read(SQLite::Database *database, KoStoreWrites *writes, Read &&read)
{
    if (!database)
        return std::nullopt;
    if (writes)
        return writes->try_read<Result>(std::forward<Read>(read));
    try {
        return std::forward<Read>(read)(*database);
    } catch (const SQLite::Exception &error) {
        ko_db_report(error);
        return std::nullopt;
    }
}

// `write` may run later: it must hold copies of what it needs. True when it was kept for later
// (the caller then lays it over its reads until the kept writes are gone).
inline bool ko_db_write(SQLite::Database *database, KoStoreWrites *writes,
    const std::string &merge_key, KoStoreWrites::Write write)
{
    if (!database)
        return false;
    if (!writes) {
        ko_db_run(database, write);
        return false;
    }
    writes->write(merge_key, std::move(write));
    return writes->pending() > 0;
}
