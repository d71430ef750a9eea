// The companion's store: what the first open makes, where it may lie, and failing without harm.
#include "KoCommonConfigTable.h"
#include "KoCookiesTable.h"
#include "StoreTestSupport.h"
#include "TnLocalDb.h"

#include <QDir>
#include <QFile>
#include <QNetworkCookie>
#include <QTemporaryDir>
#include <QtTest>

namespace {
using Schema = QMap<QString, QString>;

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

class TestTonalStore : public QObject {
    Q_OBJECT

private slots:
    void init();

    void nothing_opens_before_open();
    void first_open_creates_the_tables();
    void existing_file_is_kept();
    void unopenable_path_gives_neutral_tables();
    void close_drops_the_tables();
    void second_copy_writing_does_not_lose_a_save();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestTonalStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestTonalStore::nothing_opens_before_open()
{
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
    store.cookies_table()->save_cookie(cookie);
    store.cookies_table()->save_all({ cookie });
    store.cookies_table()->delete_all();
    // The settings table is made, never written.
    QCOMPARE(query_text(path, QStringLiteral("select count(*) from local_common_config")),
        QStringLiteral("0"));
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
    QCOMPARE(schema_of(path), kSchema);
}

void TestTonalStore::unopenable_path_gives_neutral_tables()
{
    QFile blocker(m_dir->filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    TnLocalDb store;
    store.set_path(m_dir->filePath(QStringLiteral("file/tn.db")).toStdString());
    StdoutCapture output;
    QVERIFY(!store.open());
    QVERIFY(store.cookies_table());
    QVERIFY(store.config_table());
    store.cookies_table()->save_cookie(QNetworkCookie("a", "1"));
    store.cookies_table()->save_all({ QNetworkCookie("a", "1") });
    store.cookies_table()->delete_all();
    QVERIFY(store.cookies_table()->load_cookies().isEmpty());
    QCOMPARE(store.config_table()->select_config("k"), std::string());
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

QTEST_GUILESS_MAIN(TestTonalStore)
#include "tst_tonal_store.moc"
