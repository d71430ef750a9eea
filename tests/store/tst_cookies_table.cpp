// The cookies table: what goes in comes back byte for byte, one row per name, and a save
// of the whole jar mirrors it even while another connection writes.
#include "KoCookiesTable.h"
#include "KoStoreDatabase.h"
#include "StoreTestSupport.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <SQLiteCpp/Database.h>

namespace {
QNetworkCookie make_cookie(const QByteArray &name, const QByteArray &value,
    const QString &domain = QStringLiteral("127.0.0.1"), const QString &path = QStringLiteral("/"),
    const QDateTime &expires = QDateTime())
{
    QNetworkCookie cookie(name, value);
    cookie.setDomain(domain);
    cookie.setPath(path);
    cookie.setExpirationDate(expires);
    return cookie;
}

QDateTime in_an_hour()
{
    // Cookies carry whole seconds; so does the stored text.
    QDateTime when = QDateTime::currentDateTimeUtc().addSecs(3600);
    // Rebuilding the time from hour, minute and second drops the milliseconds. Qt::TextDate text
    // carries no milliseconds, so the value still compares equal after a round trip.
    when.setTime(QTime(when.time().hour(), when.time().minute(), when.time().second()));
    return when;
}
} // namespace

// Unlike the other store tests, this fixture opens its own connection with ko_open_store_database
// and creates only the cookies table. It then hands that connection to KoCookiesTable.
class TestCookiesTable : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void cookie_comes_back_whole_data();
    void cookie_comes_back_whole();
    void one_row_per_name();
    void names_domains_and_paths_come_back_whole();
    void rows_of_an_earlier_build_read_as_they_are();
    void save_all_mirrors_the_jar();
    void save_all_waits_for_another_writer();
    void save_all_of_new_names_does_not_grow_the_file();
    void delete_all_empties();
    void without_database_everything_is_neutral();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("tn.db")); }
    QString rows() const
    {
        return query_text(path(), QStringLiteral("select count(*) from cookies"));
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    // Owned here, while m_table is given only the raw pointer from get().
    std::unique_ptr<SQLite::Database> m_database;
    std::unique_ptr<KoCookiesTable> m_table;
};

void TestCookiesTable::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The callback runs ko_create_table for the cookies table on the opened connection. QVERIFY
    // fails the test if no connection comes back.
    m_database = ko_open_store_database(
        path().toUtf8(),
        [](SQLite::Database &database) {
            ko_create_table(database, KoCookiesTable::table_name, KoCookiesTable::create_statement);
        },
        2000);
    QVERIFY(m_database);
    m_table = std::make_unique<KoCookiesTable>(m_database.get());
}

void TestCookiesTable::cleanup()
{
    // The table goes before the connection it points to, and the connection before the folder that
    // holds its file.
    m_table.reset();
    m_database.reset();
    m_dir.reset();
}

// Each row saves one cookie with the given value and expiry. The expiry is either invalid, which
// makes a session cookie, or one hour ahead in UTC.
void TestCookiesTable::cookie_comes_back_whole_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QDateTime>("expires");

    QTest::newRow("session cookie") << QByteArray("abc") << QDateTime();
    QTest::newRow("with expiry") << QByteArray("abc") << in_an_hour();
    // Numeric affinity would store these as numbers and hand back 123, 100000.0, 42 and a
    // rounded real.
    QTest::newRow("leading zeros") << QByteArray("000123") << in_an_hour();
    QTest::newRow("exponent") << QByteArray("1e5") << QDateTime();
    QTest::newRow("leading blank") << QByteArray(" 42") << QDateTime();
    QTest::newRow("23 digits") << QByteArray("12345678901234567890123") << QDateTime();
    QTest::newRow("empty") << QByteArray("") << QDateTime();
}

void TestCookiesTable::cookie_comes_back_whole()
{
    QFETCH(QByteArray, value);
    QFETCH(QDateTime, expires);

    m_table->save_cookie(make_cookie(
        "Session-Id", value, QStringLiteral(".example.test"), QStringLiteral("/api"), expires));
    QCOMPARE(rows(), QStringLiteral("1"));
    // The expiry is stored as Qt::TextDate text. For a session cookie, the column reads as an
    // empty string.
    QCOMPARE(query_text(path(), QStringLiteral("select cookie_expires from cookies")),
        expires.isValid() ? expires.toString(Qt::TextDate) : QString());

    const QList<QNetworkCookie> cookies = m_table->load_cookies();
    QCOMPARE(cookies.size(), 1);
    QCOMPARE(cookies[0].name(), QByteArray("Session-Id"));
    QCOMPARE(cookies[0].value(), value);
    QCOMPARE(cookies[0].domain(), QStringLiteral(".example.test"));
    QCOMPARE(cookies[0].path(), QStringLiteral("/api"));
    QCOMPARE(cookies[0].expirationDate().isValid(), expires.isValid());
    // The loaded date is converted to UTC before comparing, since expires is a UTC time.
    if (expires.isValid())
        QCOMPARE(cookies[0].expirationDate().toUTC(), expires);
}

// Rows are keyed on the name alone. A second save under the same name replaces the first even
// though the domains differ, so the latest value and domain win.
void TestCookiesTable::one_row_per_name()
{
    m_table->save_cookie(make_cookie("token", "one", QStringLiteral("a.test")));
    m_table->save_cookie(make_cookie("token", "two", QStringLiteral("b.test")));
    const QList<QNetworkCookie> cookies = m_table->load_cookies();
    QCOMPARE(cookies.size(), 1);
    QCOMPARE(cookies[0].value(), QByteArray("two"));
    QCOMPARE(cookies[0].domain(), QStringLiteral("b.test"));
}

void TestCookiesTable::names_domains_and_paths_come_back_whole()
{
    // Numeric affinity would store these as 123, 1000, 0.5 and 0.1.
    const QList<QNetworkCookie> saved { make_cookie("0123", "a", QStringLiteral("0123")),
        make_cookie("1e3", "b", QStringLiteral("127.0.0.1"), QStringLiteral("1e3")),
        make_cookie(".5", "c", QStringLiteral(".5"), QStringLiteral(" 42")),
        make_cookie("dotted", "d", QStringLiteral(".1")) };
    // save_all is followed by save_cookie of the last cookie. That extra save must replace its own
    // row, so the count stays at four.
    m_table->save_all(saved);
    m_table->save_cookie(saved.last());
    QCOMPARE(rows(), QStringLiteral("4"));
    const QList<QNetworkCookie> cookies = m_table->load_cookies();
    QCOMPARE(cookies.size(), saved.size());
    // The index-by-index comparison relies on load_cookies returning rows in the order they were
    // saved.
    for (int i = 0; i < saved.size(); ++i) {
        QCOMPARE(cookies[i].name(), saved[i].name());
        QCOMPARE(cookies[i].domain(), saved[i].domain());
        QCOMPARE(cookies[i].path(), saved[i].path());
    }
}

void TestCookiesTable::rows_of_an_earlier_build_read_as_they_are()
{
    // Written as text, the way earlier builds did: the column made "0123" the number 123.
    exec_sql(path(),
        QStringLiteral("insert into cookies(cookie_key,cookie_val,cookie_domain,cookie_path) "
                       "values ('Session-Id','s1','127.0.0.1','/'), ('0123','x','0.1','/')"));
    // Loading hands back whatever the column holds. The old row's name is 123, not 0123, and the
    // domain 0.1 reads back unchanged.
    QList<QNetworkCookie> cookies = m_table->load_cookies();
    QCOMPARE(cookies.size(), 2);
    QCOMPARE(cookies[0].name(), QByteArray("Session-Id"));
    QCOMPARE(cookies[1].name(), QByteArray("123"));
    QCOMPARE(cookies[1].domain(), QStringLiteral("0.1"));

    // A save of the same name replaces an earlier row, one at a time or the whole jar.
    m_table->save_cookie(make_cookie("Session-Id", "s2"));
    QCOMPARE(rows(), QStringLiteral("2"));
    // The stored name 123 is not in this jar, so save_all drops that row and writes 0123 as it is.
    // The count stays at two.
    m_table->save_all({ make_cookie("Session-Id", "s3"), make_cookie("0123", "y") });
    cookies = m_table->load_cookies();
    QCOMPARE(cookies.size(), 2);
    QCOMPARE(cookies[0].name() + '=' + cookies[0].value(), QByteArray("Session-Id=s3"));
    QCOMPARE(cookies[1].name() + '=' + cookies[1].value(), QByteArray("0123=y"));
}

void TestCookiesTable::save_all_mirrors_the_jar()
{
    m_table->save_all({ make_cookie("Session-Id", "s1"), make_cookie("login", "true"),
        make_cookie("0123", "x") });
    QCOMPARE(rows(), QStringLiteral("3"));

    // The server deleted "login" (a logout): its row goes too.
    m_table->save_all({ make_cookie("Session-Id", "s2"), make_cookie("0123", "y") });
    QList<QNetworkCookie> cookies = m_table->load_cookies();
    QCOMPARE(cookies.size(), 2);
    QStringList seen;
    for (const QNetworkCookie &cookie : cookies)
        seen << QString::fromUtf8(cookie.name() + '=' + cookie.value());
    seen.sort();
    QCOMPARE(seen, QStringList({ "0123=y", "Session-Id=s2" }));

    // An empty jar empties the table.
    m_table->save_all({});
    QCOMPARE(rows(), QStringLiteral("0"));
}

void TestCookiesTable::save_all_waits_for_another_writer()
{
    // A second program holds the write lock for a moment; the save waits instead of failing.
    std::thread other = hold_write_lock(path(), 300,
        QStringLiteral("insert into cookies(cookie_key,cookie_val) values ('other','1')"));
    StdoutCapture output;
    m_table->save_all({ make_cookie("Session-Id", "kept") });
    const QStringList errors = output.error_lines();
    // join waits for the other thread to finish before the file is read.
    other.join();
    QCOMPARE(errors, QStringList());
    QCOMPARE(query_text(path(), QStringLiteral("select cookie_key from cookies")),
        QStringLiteral("Session-Id"));
}

void TestCookiesTable::save_all_of_new_names_does_not_grow_the_file()
{
    // A jar full of large cookies, then one whose every cookie is new: the old rows make room
    // for the new ones, so the file never holds both (SQLite keeps a page it frees).
    const auto jar = [](char name) {
        QList<QNetworkCookie> cookies;
        for (int i = 0; i < 50; ++i)
            cookies << make_cookie(name + QByteArray::number(i), QByteArray(3950, 'v'));
        return cookies;
    };
    m_table->save_all(jar('a'));
    // The size after the first jar is the baseline. An equal size afterwards means the first jar's
    // rows were freed before the second jar's rows were written.
    const qint64 size = QFileInfo(path()).size();
    m_table->save_all(jar('b'));
    QCOMPARE(rows(), QStringLiteral("50"));
    QCOMPARE(QFileInfo(path()).size(), size);
}

void TestCookiesTable::delete_all_empties()
{
    m_table->save_cookie(make_cookie("a", "1"));
    m_table->save_cookie(make_cookie("b", "2"));
    m_table->delete_all();
    QCOMPARE(rows(), QStringLiteral("0"));
    QVERIFY(m_table->load_cookies().isEmpty());
}

// With a null database, every call returns without saving, loading or printing anything.
void TestCookiesTable::without_database_everything_is_neutral()
{
    KoCookiesTable table(nullptr);
    StdoutCapture output;
    table.save_cookie(make_cookie("a", "1"));
    table.save_all({ make_cookie("a", "1") });
    table.delete_all();
    QVERIFY(table.load_cookies().isEmpty());
    QCOMPARE(output.text(), QString());
}

QTEST_GUILESS_MAIN(TestCookiesTable)
#include "tst_cookies_table.moc"
