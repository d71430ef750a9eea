#include "KoStoreWrites.h"

#include "KoDbCall.h"

#include <QCoreApplication>
#include <QDir>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>

bool KoStoreWrites::is_lock(const SQLite::Exception &error)
{
    const int primary = error.getErrorCode() & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

KoStoreWrites::KoStoreWrites(SQLite::Database &database, QObject *parent)
    : QObject(parent)
    , m_database(database)
{
    set_waiting(true);
    m_retry.setInterval(retry_interval_ms);
    connect(&m_retry, &QTimer::timeout, this, &KoStoreWrites::retry);
    // The stores live until the process ends; the quit path is their last chance to write.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            if (!flush(quit_wait_ms))
                emit unwritten_at_quit(pending());
        });
}

KoStoreWrites::~KoStoreWrites()
{
    if (m_pending.empty() || flush(quit_wait_ms))
        return;
    std::fprintf(stderr, "error:%s stayed locked; %d change(s) not written\n",
        qPrintable(file_name()), pending());
}

QString KoStoreWrites::file_name() const
{
    return QDir::toNativeSeparators(QString::fromStdString(m_database.getFilename()));
}

void KoStoreWrites::write(const std::string &merge_key, Write write)
{
    // The lock may be gone already; trying costs nothing while it is not.
    if (!m_pending.empty())
        flush(0);
    if (m_pending.empty()) {
        try {
            write(m_database);
            return;
        } catch (const SQLite::Exception &error) {
            if (!is_lock(error)) {
                report_failure(error);
                return;
            }
        }
        met_lock();
    } else if (!merge_key.empty() && m_pending.back().merge_key == merge_key) {
        m_pending.back().write = std::move(write);
        return;
    }
    m_pending.push_back(Kept { merge_key, std::move(write) });
}

void KoStoreWrites::keep(const std::string &merge_key, Write write)
{
    m_pending.push_back(Kept { merge_key, std::move(write) });
    met_lock();
}

bool KoStoreWrites::flush(int wait_ms)
{
    if (m_pending.empty())
        return true;
    m_database.setBusyTimeout(wait_ms);
    while (!m_pending.empty() && attempt(m_pending.front().write))
        m_pending.pop_front();
    if (!m_pending.empty()) {
        met_lock();
        return false;
    }
    ++m_rounds_written;
    // A read that met the lock still waits for the timer to find the file readable.
    if (m_unread) {
        set_waiting(false);
    } else {
        m_retry.stop();
        set_waiting(true);
    }
    emit pending_written();
    return true;
}

void KoStoreWrites::before_read()
{
    if (!m_pending.empty())
        flush(0);
}

void KoStoreWrites::met_read_lock()
{
    m_unread = true;
    met_lock();
}

bool KoStoreWrites::can_read()
{
    try {
        SQLite::Statement(m_database, "select count(*) from sqlite_master").executeStep();
        return true;
    } catch (const SQLite::Exception &error) {
        if (!is_lock(error))
            ko_db_report(error);
        return !is_lock(error);
    }
}

void KoStoreWrites::met_lock()
{
    // Someone holds the file for longer than a brief read: stop waiting until it is free.
    set_waiting(false);
    m_retry.start();
}

void KoStoreWrites::retry()
{
    if (!m_pending.empty() && !flush(0))
        return;
    // The statements here do not wait: the timer runs while others hold the file.
    if (m_unread && !can_read())
        return;
    m_retry.stop();
    set_waiting(true);
    if (!m_unread)
        return;
    m_unread = false;
    emit readable();
}

void KoStoreWrites::set_waiting(bool waiting)
{
    m_database.setBusyTimeout(waiting ? busy_timeout_ms : 0);
}

bool KoStoreWrites::is_file_failure(const SQLite::Exception &error)
{
    switch (error.getErrorCode() & 0xff) {
    case SQLITE_ERROR:
        // The store made its tables when it opened: a table missing now means the file was
        // emptied or replaced under it (truncated by another program), and nothing is kept.
        return std::strncmp(error.what(), "no such table", 13) == 0;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
        return true;
    default:
        return false;
    }
}

void KoStoreWrites::report_failure(const SQLite::Exception &error)
{
    ko_db_report(error);
    // Only what says the file itself cannot be written; a statement that does not fit a table
    // of another layout fails on its own, as before.
    if (!is_file_failure(error))
        return;
    if (!m_failure.isEmpty())
        return;
    m_failure = QString::fromUtf8(error.what());
    if (m_failure.isEmpty())
        m_failure = QStringLiteral("unknown error");
    emit write_failed(m_failure);
}

bool KoStoreWrites::attempt(const Write &write)
{
    try {
        write(m_database);
        return true;
    } catch (const SQLite::Exception &error) {
        if (is_lock(error))
            return false;
        report_failure(error);
        return true;
    }
}
