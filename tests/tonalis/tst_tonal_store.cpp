// The companion's store: what the first open makes, where it may lie, and failing without harm.
#include "KoCommonConfigTable.h"
#include "KoCookiesTable.h"
#include "KoStoreDatabase.h"
#include "KoStoreWrites.h"
#include "QKoHttpCookie.h"
#include "RealPartRequired.h"
#include "StoreTestSupport.h"
#include "TnAppSetup.h"
#include "TnLocalDb.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QNetworkCookie>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {
using Schema = QMap<QString, QString>;

// The exact CREATE statements that schema_of must return, keyed by table name; sqlite_sequence is
// listed because SQLite makes that table itself once a table with AUTOINCREMENT (here cookies)
// exists.
const Schema kSchema {
    { QStringLiteral("cookies"),
        QStringLiteral("CREATE TABLE cookies (pk_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
                       "cookie_key STRING UNIQUE NOT NULL, cookie_val STRING, cookie_domain "
                       "STRING, cookie_path STRING, cookie_expires STRING)") },
    { QStringLiteral("local_common_config"),
        QStringLiteral("CREATE TABLE local_common_config (local_config_key STRING UNIQUE, "
                       "local_config_val STRING)") },
    { QStringLiteral("sqlite_sequence"), QStringLiteral("CREATE TABLE sqlite_sequence(name,seq)") },
};
} // namespace

// Most tests build their own TnLocalDb in a fresh temporary folder rather than using the
// singleton, so one test's rows or locks never reach the next.
class TestTonalStore : public QObject {
    Q_OBJECT

private slots:
    void init();

    void nothing_opens_before_open();
    void first_open_creates_the_tables();
    void session_is_the_users_alone();
    void session_made_through_a_link_is_the_users_alone();
    void existing_file_is_kept();
    void unopenable_path_gives_neutral_tables();
    void close_drops_the_tables();
    void second_copy_writing_does_not_lose_a_save();
    void jar_keeps_the_rows_it_could_not_read_data();
    void jar_keeps_the_rows_it_could_not_read();
    void jar_that_could_not_read_keeps_no_row_it_dropped();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Runs before every test function and before each data row; replacing the unique_ptr deletes the
// previous QTemporaryDir, which removes its folder and everything left in it.
void TestTonalStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestTonalStore::nothing_opens_before_open()
{
    // No other test in this file touches the singleton, so it is still in its unopened state here:
    // a second instance() call gives the same pointer, both tables are null and no path is set.
    TnLocalDb *store = TnLocalDb::instance();
    QCOMPARE(TnLocalDb::instance(), store);
    QVERIFY(!store->cookies_table());
    QVERIFY(!store->config_table());
    QVERIFY(store->path().empty());
}

void TestTonalStore::first_open_creates_the_tables()
{
    // A path with a folder name outside ASCII: handed to SQLite as UTF-8.
    const QString folder = m_dir->filePath(QStringLiteral("调门"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/tn.db");
    TnLocalDb store;
    store.set_path(path.toStdString());
    StdoutCapture output;
    QVERIFY(store.open());
    QCOMPARE(output.error_lines(), QStringList());
    QVERIFY(QFile::exists(path));
    QCOMPARE(schema_of(path), kSchema);

    QNetworkCookie cookie("Session-Id", "s");
    cookie.setDomain(QStringLiteral("127.0.0.1"));
    // The three cookie writes exercise the cookies table only; the count below shows none of them
    // touches local_common_config.
    store.cookies_table()->save_cookie(cookie);
    store.cookies_table()->save_all({ cookie });
    store.cookies_table()->delete_all();
    // The settings table is made, never written.
    QCOMPARE(query_text(path, QStringLiteral("select count(*) from local_common_config")),
        QStringLiteral("0"));
}

void TestTonalStore::session_is_the_users_alone()
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        KO_REAL_PART_MISSING(QStringLiteral("the sqlite3 command is not installed"));
    // A first start as the program makes it, with a common umask and no configuration folder.
    const QString config = m_dir->filePath(QStringLiteral("config"));
    const QByteArray old_config = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    const mode_t old_mask = ::umask(022);
    const QString path = tn_store_path();
    ::umask(old_mask);
    qputenv("XDG_CONFIG_HOME", old_config);
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("tn.db"));
    const QString folder = QFileInfo(path).absolutePath();
    // The store's folder must sit directly inside the configuration folder, one level below it.
    QCOMPARE(QFileInfo(folder).absolutePath(), config);

    // With umask 022 a plain create gives folders 755 and files 644, so the 700 and 600 checked
    // below can only come from modes the store code sets itself.
    const mode_t mask = ::umask(022);
    TnLocalDb store;
    store.set_path(path.toStdString());
    const bool opened = store.open();
    QNetworkCookie session("Session-Id", "secret");
    session.setExpirationDate(QDateTime::currentDateTime().addDays(1));
    store.cookies_table()->save_cookie(session);
    // A sign-out while another program holds the file leaves its marker beside it.
    ExclusiveLockProcess lock;
    const bool locked = lock.lock(path);
    if (locked)
        store.sign_out();
    const QString marker = path + QStringLiteral(".signed-out");
    const QString marker_mode = permissions_of(marker);
    ::umask(mask);
    // The checks come only after the umask is restored, because a failing QVERIFY returns at once
    // and would otherwise leave the whole test process with umask 022.
    QVERIFY(opened);
    QVERIFY2(locked, qPrintable(lock.error()));
    QVERIFY(store.sign_out_kept());
    QVERIFY(lock.release());

    QCOMPARE(permissions_of(config), QStringLiteral("700"));
    QCOMPARE(permissions_of(folder), QStringLiteral("700"));
    QCOMPARE(permissions_of(path), QStringLiteral("600"));
    QCOMPARE(marker_mode, QStringLiteral("600"));
}

void TestTonalStore::session_made_through_a_link_is_the_users_alone()
{
    // tn.db a link to a file not made yet, as a user who keeps it on another disk has it.
    const QString path = m_dir->filePath(QStringLiteral("tn.db"));
    // The link target is relative, so SQLite has to follow it from the link's own folder to
    // elsewhere/tn.db.
    const QString data = m_dir->filePath(QStringLiteral("elsewhere/tn.db"));
    QVERIFY(QDir().mkpath(QFileInfo(data).absolutePath()));
    QVERIFY(QFile::link(QStringLiteral("elsewhere/tn.db"), path));

    const mode_t mask = ::umask(022);
    TnLocalDb store;
    store.set_path(path.toStdString());
    const bool opened = store.open();
    // Nothing changes the mode while the store is open: this is the one it was made with.
    const QString mode = permissions_of(data);
    ::umask(mask);
    QVERIFY(opened);
    QCOMPARE(mode, QStringLiteral("600"));
    store.cookies_table()->save_cookie(QNetworkCookie("Session-Id", "secret"));
    // The row lands in the target file, and the link is still a link afterwards: opening did not
    // replace it with a regular file.
    QCOMPARE(query_text(data, QStringLiteral("select count(*) from cookies")), QStringLiteral("1"));
    QVERIFY(QFileInfo(path).isSymLink());
}

void TestTonalStore::existing_file_is_kept()
{
    const QString path = m_dir->filePath(QStringLiteral("tn.db"));
    {
        TnLocalDb store;
        store.set_path(path.toStdString());
        QVERIFY(store.open());
        store.cookies_table()->save_cookie(QNetworkCookie("a", "1"));
    }
    TnLocalDb store;
    store.set_path(path.toStdString());
    QVERIFY(store.open());
    QCOMPARE(store.cookies_table()->load_cookies().size(), 1);
    // Reopening leaves the schema exactly as the first open made it: no table added, none rebuilt.
    QCOMPARE(schema_of(path), kSchema);
}

void TestTonalStore::unopenable_path_gives_neutral_tables()
{
    // A plain file named "file" stands where a folder is needed, so file/tn.db can never be
    // created.
    QFile blocker(m_dir->filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    TnLocalDb store;
    store.set_path(m_dir->filePath(QStringLiteral("file/tn.db")).toStdString());
    StdoutCapture output;
    // open fails, yet both tables are still handed out; every call on them below does nothing, and
    // reads give empty results.
    QVERIFY(!store.open());
    QVERIFY(store.cookies_table());
    QVERIFY(store.config_table());
    store.cookies_table()->save_cookie(QNetworkCookie("a", "1"));
    store.cookies_table()->save_all({ QNetworkCookie("a", "1") });
    store.cookies_table()->delete_all();
    QVERIFY(store.cookies_table()->load_cookies().isEmpty());
    QCOMPARE(store.config_table()->select_config("k"), std::string());
    // The whole failed open and the writes after it print exactly one error line, not one per
    // call.
    QCOMPARE(output.error_lines().size(), 1);
}

void TestTonalStore::close_drops_the_tables()
{
    TnLocalDb store;
    store.set_path(m_dir->filePath(QStringLiteral("tn.db")).toStdString());
    QVERIFY(store.open());
    store.close();
    QVERIFY(!store.cookies_table());
    QVERIFY(!store.config_table());
    // A second close on an already closed store has to be harmless.
    store.close();
}

void TestTonalStore::second_copy_writing_does_not_lose_a_save()
{
    const QString path = m_dir->filePath(QStringLiteral("tn.db"));
    TnLocalDb store;
    store.set_path(path.toStdString());
    QVERIFY(store.open());
    // Another running copy holds the write lock for a moment.
    std::thread other = hold_write_lock(path, 300);
    StdoutCapture output;
    store.cookies_table()->save_cookie(QNetworkCookie("Session-Id", "kept"));
    const QStringList errors = output.error_lines();
    other.join();
    QCOMPARE(errors, QStringList());
    QCOMPARE(store.cookies_table()->load_cookies().size(), 1);
}

void TestTonalStore::jar_keeps_the_rows_it_could_not_read_data()
{
    QTest::addColumn<bool>("locked_at_start");
    QTest::addColumn<QStringList>("rows");

    // The store was free: the jar mirrors it, and the stale row of a cookie the jar dropped
    // at load goes with the server's removal.
    QTest::newRow("read at start") << false
                                   << QStringList({ "Session-Id=kept", "fresh=1", "login=true" });
    // Another program held the file while the jar was made: the jar never saw the rows, so
    // it deletes none but the one the server removed.
    QTest::newRow("locked at start") << true
                                     << QStringList({ "Session-Id=kept", "fresh=1", "login=true" });
}

void TestTonalStore::jar_keeps_the_rows_it_could_not_read()
{
    QFETCH(bool, locked_at_start);
    QFETCH(QStringList, rows);
    const QString path = m_dir->filePath(QStringLiteral("tn.db"));
    const QDateTime tomorrow = QDateTime::currentDateTimeUtc().addDays(1);
    {
        TnLocalDb earlier;
        earlier.set_path(path.toStdString());
        QVERIFY(earlier.open());
        // Three rows on disk before the jar exists: Session-Id=kept, login=true and gone=x, all
        // valid until tomorrow.
        for (const auto &pair : { std::make_pair("Session-Id", "kept"),
                 std::make_pair("login", "true"), std::make_pair("gone", "x") }) {
            QNetworkCookie cookie(pair.first, pair.second);
            cookie.setDomain(QStringLiteral("127.0.0.1"));
            cookie.setPath(QStringLiteral("/"));
            cookie.setExpirationDate(tomorrow);
            earlier.cookies_table()->save_cookie(cookie);
        }
    }

    // Held exclusively while the jar is made, so the jar loads nothing: 0 cookies instead of 3.
    ExclusiveLockProcess lock;
    if (locked_at_start) {
        if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
            KO_REAL_PART_MISSING(QStringLiteral("the sqlite3 command is not installed"));
        QVERIFY2(lock.lock(path), qPrintable(lock.error()));
    }
    TnLocalDb store;
    store.set_path(path.toStdString());
    QVERIFY(store.open());
    QKoHttpCookie jar(nullptr, store.cookies_table());
    QCOMPARE(jar.cookiesForUrl(QUrl(QStringLiteral("https://127.0.0.1/"))).size(),
        locked_at_start ? 0 : 3);
    if (locked_at_start)
        QVERIFY(lock.release());

    // The first reply: a new cookie, and the server expires "gone".
    const QUrl server(QStringLiteral("https://127.0.0.1/api"));
    QNetworkCookie fresh("fresh", "1");
    fresh.setExpirationDate(tomorrow);
    // An expiry date in the past makes this a removal of "gone", not a new cookie.
    QNetworkCookie expired("gone", "");
    expired.setPath(QStringLiteral("/"));
    expired.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(-1));
    jar.setCookiesFromUrl({ fresh, expired }, server);
    StdoutCapture output;
    jar.save_cookies();
    QCOMPARE(output.error_lines(), QStringList());
    // Nothing may be left queued for a later retry; every write of this save has already reached
    // the file.
    QCOMPARE(store.connection()->writes()->pending(), 0);

    // The keys and values, sorted and joined by commas, are compared with the expected list joined
    // the same way, e.g. "Session-Id=kept,fresh=1,login=true".
    QCOMPARE(query_text(path,
                 QStringLiteral("select group_concat(cookie_key || '=' || cookie_val, ',') from "
                                "(select * from cookies order by cookie_key)")),
        rows.join(QLatin1Char(',')));
}

void TestTonalStore::jar_that_could_not_read_keeps_no_row_it_dropped()
{
    const QString path = m_dir->filePath(QStringLiteral("tn.db"));
    {
        TnLocalDb earlier;
        earlier.set_path(path.toStdString());
        QVERIFY(earlier.open());
        earlier.cookies_table()->save_cookie(QNetworkCookie("Session-Id", "kept"));
    }
    ExclusiveLockProcess lock;
    // The jar is made while the store is held, so it never sees the Session-Id row.
    KO_HOLD_STORE(lock, lock, path);
    TnLocalDb store;
    store.set_path(path.toStdString());
    QVERIFY(store.open());
    QKoHttpCookie jar(nullptr, store.cookies_table());
    QVERIFY(lock.release());

    // Two full replies, each saved: the second's cookies push out the first's, rows and all.
    const QUrl server(QStringLiteral("https://127.0.0.1/api"));
    // Each reply brings 50 new cookies; the jar drops the 50 "first" cookies for the 50 "second"
    // ones, and the save deletes their rows too.
    for (const char *reply : { "first", "second" }) {
        QList<QNetworkCookie> cookies;
        for (int i = 0; i < 50; ++i)
            cookies << QNetworkCookie(reply + QByteArray::number(i), "1");
        jar.setCookiesFromUrl(cookies, server);
        jar.save_cookies();
    }
    QCOMPARE(store.connection()->writes()->pending(), 0);
    // 51 rows: the 50 from the second reply plus the Session-Id row the jar never read, which it
    // must leave alone.
    QCOMPARE(query_text(path, QStringLiteral("select count(*) from cookies")),
        QStringLiteral("51"));
    QCOMPARE(query_text(path,
                 QStringLiteral("select count(*) from cookies where cookie_key like 'first%'")),
        QStringLiteral("0"));
    // The key is compared as text, so the match does not depend on how the column stores it.
    QCOMPARE(query_text(path,
                 QStringLiteral(
                     "select cookie_val from cookies where cast(cookie_key as text)='Session-Id'")),
        QStringLiteral("kept"));
}

// QTEST_GUILESS_MAIN runs with a QCoreApplication, so no test here may create a widget.
QTEST_GUILESS_MAIN(TestTonalStore)
#include "tst_tonal_store.moc"
