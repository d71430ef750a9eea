#include "StoreTestSupport.h"

#include "KoLocalDb.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <future>

#include <sys/stat.h>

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

std::thread hold_read_lock(const QString &path, int milliseconds)
{
    std::promise<void> locked;
    std::future<void> held = locked.get_future();
    std::thread reader([path, milliseconds, locked = std::move(locked)]() mutable {
        SQLite::Database database(path.toStdString(), SQLite::OPEN_READONLY, kBusyTimeoutMs);
        database.exec("BEGIN");
        // The first read of a transaction takes the shared lock, kept until the commit.
        SQLite::Statement(database, "select count(*) from sqlite_master").executeStep();
        locked.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        database.exec("COMMIT");
    });
    held.wait();
    return reader;
}

ExclusiveLockProcess::~ExclusiveLockProcess()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

bool ExclusiveLockProcess::lock(const QString &path)
{
    return start(path, "BEGIN EXCLUSIVE;\n");
}

bool ExclusiveLockProcess::lock_shared(const QString &path)
{
    // The first read of a transaction takes the shared lock, kept until the commit.
    return start(path, "BEGIN;\nselect count(*) from sqlite_master;\n");
}

bool ExclusiveLockProcess::start(const QString &path, const QByteArray &statements)
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(QStringLiteral("sqlite3"), { path });
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("sqlite3 did not start: ") + m_process->errorString();
        return false;
    }
    // The lock, then a marker printed once it is held (an empty file is made when missing).
    // The program under test may be writing at this moment: the lock is waited for, as the
    // program's own statements wait, and a lock that could not be taken is an error.
    m_process->write(".timeout 5000\n" + statements + "select 'lock-' || 'held';\n");
    QByteArray seen;
    while (!seen.contains("lock-held") && m_process->waitForReadyRead(10000))
        seen += m_process->readAll();
    if (!seen.contains("lock-held") || seen.contains("Error")) {
        m_error = QStringLiteral("sqlite3 did not take the lock: ") + QString::fromUtf8(seen);
        return false;
    }
    return true;
}

bool ExclusiveLockProcess::release()
{
    if (!m_process)
        return false;
    m_process->write("COMMIT;\n.quit\n");
    m_process->closeWriteChannel();
    const bool ended = m_process->waitForFinished(10000) && m_process->exitCode() == 0;
    m_process.reset();
    return ended;
}

QString permissions_of(const QString &path)
{
    struct stat facts { };
    if (::stat(QFile::encodeName(path).constData(), &facts) != 0)
        return QString();
    return QString::number(facts.st_mode & 07777, 8);
}

std::unique_ptr<KoLocalDb> open_store_at(const QString &path)
{
    const QByteArray utf8 = path.toUtf8();
    KoLocalDb::set_path_provider([utf8] { return utf8; });
    return std::make_unique<KoLocalDb>();
}

void add_store_damage_rows()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("told");

    QTest::newRow("healthy") << QString() << false;
    QTest::newRow("not a database at start") << QStringLiteral("before") << true;
    QTest::newRow("a folder at start") << QStringLiteral("folder") << true;
    QTest::newRow("overwritten while running") << QStringLiteral("while") << true;
    // Another program empties it: the store's tables are gone.
    QTest::newRow("truncated while running") << QStringLiteral("truncated") << true;
    // Stores that open but cannot take their tables; the same for root, who writes any file
    // whatever its mode: a file marked read-only is not written, a device is no store.
    QTest::newRow("an empty read-only file") << QStringLiteral("read-only") << true;
    QTest::newRow("a link to /dev/null") << QStringLiteral("null device") << true;
}

bool damage_store(const QString &path, const QString &damage, bool opened, const QByteArray &foreign)
{
    if (damage == QLatin1String(opened ? "while" : "before")) {
        QFile file(path);
        return file.open(QIODevice::ReadWrite) && file.write(foreign) == foreign.size();
    }
    if (damage == QLatin1String("truncated") && opened)
        return QFile::resize(path, 0);
    if (damage == QLatin1String("folder") && !opened)
        return QDir().mkdir(path);
    if (damage == QLatin1String("read-only") && !opened) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.setPermissions(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    if (damage == QLatin1String("null device") && !opened)
        return QFile::link(QStringLiteral("/dev/null"), path);
    return true;
}
