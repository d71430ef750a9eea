// The stores hold the sign-in session and the user's choices: they are the user's alone, whatever
// the umask, and an older store others could read is closed to them when it is opened.
#include "KoCommonConfigTable.h"
#include "KoDataFilePath.h"
#include "KoLocalDb.h"
#include "KoStoreDatabase.h"
#include "StoreTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {
QString octal(int mode)
{
    return QString::number(mode, 8);
}

// Sets the process's umask for one test and puts the old one back.
class UmaskFor {
public:
    explicit UmaskFor(mode_t mask)
        : m_old(::umask(mask))
    { }
    ~UmaskFor() { ::umask(m_old); }

private:
    mode_t m_old;
};
} // namespace

class TestStorePrivacy : public QObject {
    Q_OBJECT

private slots:
    void first_start_is_private_data();
    void first_start_is_private();
    void older_store_is_closed_to_others_data();
    void older_store_is_closed_to_others();
    void store_made_through_a_link_data();
    void store_made_through_a_link();
};

void TestStorePrivacy::first_start_is_private_data()
{
    QTest::addColumn<int>("umask");

    QTest::newRow("umask 022") << 0022;
    QTest::newRow("umask 002") << 0002;
    QTest::newRow("umask 000") << 0000;
}

void TestStorePrivacy::first_start_is_private()
{
    QFETCH(int, umask);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The user's own folder, open to others as home folders often are: left as it is.
    const QString home = dir.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkdir(home));
    QVERIFY(QFile::setPermissions(home,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    const QString roaming = home + QStringLiteral("/Roaming");

    UmaskFor mask(static_cast<mode_t>(umask));
    const QString path = QString::fromUtf8(
        data_file_path({ QStringLiteral("PATH=/usr/bin"), QStringLiteral("APPDATA=") + roaming }));
    QCOMPARE(path, roaming + QStringLiteral("/koanchor/cache.db"));
    auto store = open_store_at(path);
    QVERIFY(store->connection()->database());
    QCOMPARE(store->connection()->failure(), QString());
    store->config_table()->set_config("player_volume", KoConfigValue(40));
    store.reset();

    QCOMPARE(permissions_of(path), octal(0600));
    QCOMPARE(permissions_of(roaming + QStringLiteral("/koanchor")), octal(0700));
    QCOMPARE(permissions_of(roaming), octal(0700));
    QCOMPARE(permissions_of(home), octal(0755));
    // Nothing else about the file: it holds what was written.
    QCOMPARE(query_text(path,
                 QStringLiteral("select local_config_val from local_common_config where "
                                "local_config_key='player_volume'")),
        QStringLiteral("40"));
}

void TestStorePrivacy::older_store_is_closed_to_others_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::addColumn<bool>("writable");

    QTest::newRow("0644") << 0644 << 0600 << true;
    QTest::newRow("0664") << 0664 << 0600 << true;
    QTest::newRow("0666") << 0666 << 0600 << true;
    QTest::newRow("0640") << 0640 << 0600 << true;
    QTest::newRow("0600 stays") << 0600 << 0600 << true;
    QTest::newRow("0400 stays") << 0400 << 0400 << false;
    // Marked read-only by the user: closed to others, and still not written (by root neither).
    QTest::newRow("0444") << 0444 << 0400 << false;
}

void TestStorePrivacy::older_store_is_closed_to_others()
{
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(bool, writable);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("cache.db"));
    {
        auto store = open_store_at(path);
        store->config_table()->set_config("player_volume", KoConfigValue(40));
    }
    QVERIFY(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(before)) == 0);

    auto store = open_store_at(path);
    QCOMPARE(permissions_of(path), octal(after));
    QVERIFY(store->connection()->database());
    QCOMPARE(store->config_table()->get_config("player_volume").to_int(), 40);
    int told = 0;
    ko_when_store_fails(store->connection(), [&](const QString &, const QString &) { ++told; });
    store->config_table()->set_config("player_volume", KoConfigValue(41));
    store.reset();
    QCOMPARE(told, writable ? 0 : 1);
    QCOMPARE(query_text(path,
                 QStringLiteral("select local_config_val from local_common_config where "
                                "local_config_key='player_volume'")),
        writable ? QStringLiteral("41") : QStringLiteral("40"));
    QCOMPARE(permissions_of(path), octal(after));
}

void TestStorePrivacy::store_made_through_a_link_data()
{
    // Links as they lie in the store's folder "koanchor", each "name -> target" ("@" the test's
    // folder), the first at the store's path; the file that comes to hold the data, from the
    // test's folder.
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QString>("file");

    QTest::newRow("absolute target")
        << QStringList { "cache.db -> @/elsewhere/data.db" } << "elsewhere/data.db";
    QTest::newRow("relative target") << QStringList { "cache.db -> data.db" } << "koanchor/data.db";
    QTest::newRow("relative target above")
        << QStringList { "cache.db -> ../elsewhere/data.db" } << "elsewhere/data.db";
    QTest::newRow("a link to a link")
        << QStringList { "cache.db -> step.db", "step.db -> ../elsewhere/data.db" }
        << "elsewhere/data.db";
}

void TestStorePrivacy::store_made_through_a_link()
{
    QFETCH(QStringList, links);
    QFETCH(QString, file);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("koanchor"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("elsewhere"))));
    for (const QString &link : links) {
        const QStringList parts = link.split(QStringLiteral(" -> "));
        QString target = parts[1];
        target.replace(QLatin1Char('@'), dir.path());
        QVERIFY(::symlink(QFile::encodeName(target).constData(),
                    QFile::encodeName(folder + QLatin1Char('/') + parts[0]).constData())
            == 0);
    }
    const QString data = dir.filePath(file);
    QVERIFY(!QFile::exists(data));

    // The mode the file has once SQLite opened it is the one it was made with: nothing changes
    // it while the store is open.
    UmaskFor mask(0022);
    auto store = open_store_at(folder + QStringLiteral("/cache.db"));
    QVERIFY(store->connection()->database());
    QCOMPARE(permissions_of(data), octal(0600));
    store->config_table()->set_config("player_volume", KoConfigValue(40));
    store.reset();
    // The links stay links, and the data is in the file they lead to.
    QVERIFY(QFileInfo(folder + QStringLiteral("/cache.db")).isSymLink());
    QCOMPARE(query_text(data,
                 QStringLiteral("select local_config_val from local_common_config where "
                                "local_config_key='player_volume'")),
        QStringLiteral("40"));
    QCOMPARE(permissions_of(data), octal(0600));
}

QTEST_GUILESS_MAIN(TestStorePrivacy)
#include "tst_store_privacy.moc"
