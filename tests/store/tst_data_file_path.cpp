// Where Jinglebay's database lies, for a given environment.
#include "KoDataFilePath.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

// Each data row passes a list of NAME=value entries to data_file_path. It checks the path that
// comes back and the folders left behind.
class TestDataFilePath : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void path_from_environment_data();
    void path_from_environment();

private:
    QTemporaryDir m_config;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestDataFilePath::initTestCase()
{
    // The fallback folder, so that no test writes below the real home folder.
    QVERIFY(m_config.isValid());
    // Set once for the whole test case. Rows without a usable APPDATA entry expect their path
    // under this folder, written %2.
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
}

// A fresh folder for each row, so folders made by one row cannot satisfy the next row's isDir
// check.
void TestDataFilePath::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestDataFilePath::path_from_environment_data()
{
    // "%1" stands for a fresh temporary folder, "%2" for the configuration folder.
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("expected");

    QTest::newRow("APPDATA") << QStringList { "HOME=/root", "APPDATA=%1" }
                             << "%1/koanchor/cache.db";
    // The name is matched without regard to case.
    QTest::newRow("lower case name") << QStringList { "appdata=%1" } << "%1/koanchor/cache.db";
    QTest::newRow("mixed case name") << QStringList { "AppData=%1" } << "%1/koanchor/cache.db";
    QTest::newRow("first entry wins")
        << QStringList { "APPDATA=%1/first", "APPDATA=%1/second" } << "%1/first/koanchor/cache.db";
    QTest::newRow("first entry wins, in any case")
        << QStringList { "appdata=%1/first", "APPDATA=%1/second" } << "%1/first/koanchor/cache.db";
    QTest::newRow("nested missing folders")
        << QStringList { "APPDATA=%1/a/b/c" } << "%1/a/b/c/koanchor/cache.db";
    QTest::newRow("trailing slash") << QStringList { "APPDATA=%1/" } << "%1/koanchor/cache.db";
    QTest::newRow("value with '='")
        << QStringList { "APPDATA=%1/x=y" } << "%1/x=y/koanchor/cache.db";
    QTest::newRow("non-ASCII folder")
        << QStringList { "APPDATA=%1/音效" } << "%1/音效/koanchor/cache.db";
    // An empty APPDATA counts as absent, yet the search stops there: the later appdata entry is
    // not used, and the fallback folder is chosen.
    QTest::newRow("empty value") << QStringList { "APPDATA=", "appdata=%1" }
                                 << "%2/koanchor/cache.db";
    QTest::newRow("none") << QStringList { "HOME=%1", "PATH=/usr/bin" } << "%2/koanchor/cache.db";
    // Only an exact name matches; names that merely contain APPDATA do not.
    QTest::newRow("longer name") << QStringList { "APPDATA_DIR=%1", "MYAPPDATA=%1" }
                                 << "%2/koanchor/cache.db";
    QTest::newRow("empty environment") << QStringList {} << "%2/koanchor/cache.db";
}

void TestDataFilePath::path_from_environment()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, expected);
    for (QString &entry : environment)
        entry.replace(QLatin1String("%1"), m_dir->path());
    expected.replace(QLatin1String("%1"), m_dir->path());
    expected.replace(QLatin1String("%2"), m_config.path());

    const QByteArray path = data_file_path(environment);

    QCOMPARE(QString::fromUtf8(path), expected);
    // The folder that will hold the file is created, but the file itself is not.
    QVERIFY(QFileInfo(QFileInfo(expected).path()).isDir());
    QVERIFY(!QFileInfo::exists(expected));
    // In the first-entry rows, no folder is made for the ignored second entry.
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("second"))));
    // A second call with the same environment gives the same path.
    QVERIFY(data_file_path(environment) == path);
}

QTEST_GUILESS_MAIN(TestDataFilePath)
#include "tst_data_file_path.moc"
