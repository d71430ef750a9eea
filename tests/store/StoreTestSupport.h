#pragma once

#include "RealPartRequired.h"
#include "StdoutCapture.h"
#include "StorePeek.h"

#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <memory>
#include <thread>

class KoLocalDb;

// Table name -> CREATE statement of every table in the SQLite file at `path`.
QMap<QString, QString> schema_of(const QString &path);

// Runs one statement on the file at `path` over a connection of its own.
void exec_sql(const QString &path, const QString &sql);

// The first column of the first row of `sql` on the file at `path`, as text.
QString query_text(const QString &path, const QString &sql);

// A second program writing: another connection takes the write lock of the file at `path`,
// runs `sql` (if any) and commits `milliseconds` later. Returns once the lock is held; join the
// thread it returns.
std::thread hold_write_lock(const QString &path, int milliseconds, const QString &sql = QString());

// A brief reader: another connection holds a read lock on the file at `path` for
// `milliseconds`. Returns once the lock is held; join the thread it returns.
std::thread hold_read_lock(const QString &path, int milliseconds);

// Another program locking the store for long: a `sqlite3` process that holds BEGIN EXCLUSIVE
// on the file (no one else can read or write it), or a reader's shared lock, until release() or
// the end of this object.
class ExclusiveLockProcess {
public:
    ExclusiveLockProcess() = default;
    ~ExclusiveLockProcess();
    ExclusiveLockProcess(const ExclusiveLockProcess &) = delete;
    ExclusiveLockProcess &operator=(const ExclusiveLockProcess &) = delete;

    // Starts sqlite3 on `path` (an empty file is made there when missing) and returns
    // once it holds the lock; false with error() set when it could not.
    bool lock(const QString &path);
    // The same with a reader's shared lock: others may read, no one can write.
    bool lock_shared(const QString &path);
    // Commits and waits for sqlite3 to end; true when it ended well.
    bool release();
    QString error() const { return m_error; }

private:
    bool start(const QString &path, const QByteArray &statements);

    std::unique_ptr<QProcess> m_process;
    QString m_error;
};

// Makes the ExclusiveLockProcess `lock` hold `file` with `take` (lock or lock_shared), in a test
// function; without sqlite3 the test fails under CI and is skipped elsewhere.
#define KO_HOLD_STORE(lock, take, file)                                                            \
    do {                                                                                           \
        if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())                   \
            KO_REAL_PART_MISSING(QStringLiteral("the sqlite3 command is not installed"));          \
        QVERIFY2((lock).take(file), qPrintable((lock).error()));                                   \
    } while (false)

// The damages of the store-failure tables, as rows of the current test's data with the columns
// "damage" (QString) and "told" (bool: whether the user must be told): none, a file that is not
// a database before the store opens ("before"), a folder in its place ("folder"), the file
// written over while the store is open ("while"), the file emptied while the store is open
// ("truncated"), an empty file marked read-only ("read-only") and a link to /dev/null
// ("null device").
void add_store_damage_rows();
// Does what `damage` asks at this moment: `opened` says whether the store is open yet. Writes
// `foreign` over the file's start. False when the damage could not be made.
bool damage_store(const QString &path, const QString &damage, bool opened, const QByteArray &foreign);

// The permission bits of what lies at `path` (links followed) as octal text, "600" say; empty
// when nothing is there.
QString permissions_of(const QString &path);

// A store of its own on the file at `path`.
std::unique_ptr<KoLocalDb> open_store_at(const QString &path);
