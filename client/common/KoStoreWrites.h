#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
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
// - Before a read the kept writes are tried, so a read sees them once the lock is gone.
// - When the application quits (and when this object goes) the kept writes get one last
//   chance of quit_wait_ms; what still cannot be written is printed as "error:<text>".
//
// A write that fails for any other reason is printed as "error:<text>" and dropped; when the
// reason is that the file cannot be written (read-only, damaged, full disk) it is also announced
// once through write_failed(). GUI thread only.
class KoStoreWrites : public QObject {
    Q_OBJECT
public:
    using Write = std::function<void(SQLite::Database &)>;

    static constexpr int busy_timeout_ms = 250;
    static constexpr int retry_interval_ms = 500;
    static constexpr int quit_wait_ms = 2000;

    // Whether the failure is another connection's lock (SQLITE_BUSY or SQLITE_LOCKED).
    static bool is_lock(const SQLite::Exception &error);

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

    // How many writes are kept.
    int pending() const { return static_cast<int>(m_pending.size()); }
    // Tries the kept writes now, each statement waiting up to `wait_ms` for a lock; true when
    // none are left.
    bool flush(int wait_ms);

signals:
    // The kept writes all reached the file.
    void pending_written();
    // A write failed because the file cannot be written (once per object). `text` is SQLite's.
    void write_failed(const QString &text);

private:
    struct Kept {
        std::string merge_key;
        Write write;
    };

    void before_read();
    void met_lock();
    void retry();
    void set_waiting(bool waiting);
    void report_failure(const SQLite::Exception &error);
    // Runs one write; true when it is done with (written, or dropped after a failure that is
    // not a lock).
    bool attempt(const Write &write);

    SQLite::Database &m_database;
    std::deque<Kept> m_pending;
    QTimer m_retry;
    bool m_failure_announced = false;
};

#include "KoDbCall.h"

template <typename Result, typename Read> Result KoStoreWrites::read(Result neutral, Read &&read)
{
    before_read();
    try {
        return std::forward<Read>(read)(m_database);
    } catch (const SQLite::Exception &error) {
        ko_db_report(error);
        if (is_lock(error))
            met_lock();
        return neutral;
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

// `write` may run later: it must hold copies of what it needs.
inline void ko_db_write(SQLite::Database *database, KoStoreWrites *writes,
    const std::string &merge_key, KoStoreWrites::Write write)
{
    if (!database)
        return;
    if (writes)
        writes->write(merge_key, std::move(write));
    else
        ko_db_run(database, write);
}
