// The store's file: creating it, keeping what is there, failing without harm.
#include "KoCommonAudioTable.h"
#include "KoCommonConfigTable.h"
#include "KoLocalDb.h"
#include "StoreTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// These are the texts the store's tables are expected to be created with. schema_of results are
// compared to them exactly, table name by table name.
const QString kConfigSql = QStringLiteral(
    "CREATE TABLE local_common_config (local_config_key STRING UNIQUE, local_config_val STRING)");
const QString kAudioInfoSql = QStringLiteral(
    "CREATE TABLE local_audio_info (id INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, audio_name "
    "STRING, audio_md5 STRING UNIQUE, audio_path STRING, audio_class STRING)");
const QString kCommonAudioSql = QStringLiteral(
    "CREATE TABLE local_common_audio (id INTEGER PRIMARY KEY AUTOINCREMENT, audio_md5 STRING "
    "UNIQUE, audio_shortcut_modifier INTEGER, audio_shortcut_key INTEGER)");
// SQLite creates this table itself once any table uses AUTOINCREMENT.
const QString kSequenceSql = QStringLiteral("CREATE TABLE sqlite_sequence(name,seq)");

using Schema = QMap<QString, QString>;

const Schema kFullSchema { { QStringLiteral("local_common_config"), kConfigSql },
    { QStringLiteral("local_audio_info"), kAudioInfoSql },
    { QStringLiteral("local_common_audio"), kCommonAudioSql },
    { QStringLiteral("sqlite_sequence"), kSequenceSql } };
} // namespace

// Each test makes its stores through open_store_at on cache.db in a fresh folder. There is no
// cleanup slot, so each store is released when its test function returns.
class TestLocalDb : public QObject {
    Q_OBJECT

private slots:
    void init();

    void first_start_creates_tables();
    void existing_tables_are_kept_data();
    void existing_tables_are_kept();
    void table_of_other_layout_fails_per_operation();
    void table_that_cannot_be_made_leaves_store_open();
    void stored_data_survives_reopen();
    void unopenable_file_gives_neutral_results_data();
    void unopenable_file_gives_neutral_results();
    void default_path_comes_from_app_data();
    void instance_is_one_store_opened_once();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("cache.db")); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestLocalDb::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestLocalDb::first_start_creates_tables()
{
    StdoutCapture output;
    auto store = open_store_at(path());
    // Creating a new file and its tables prints no error line.
    QVERIFY(output.error_lines().isEmpty());

    QVERIFY(QFile::exists(path()));
    QCOMPARE(schema_of(path()), kFullSchema);
    QCOMPARE(query_text(path(), QStringLiteral("select count(*) from local_common_config")),
        QStringLiteral("0"));
    QCOMPARE(query_text(path(), QStringLiteral("select count(*) from local_common_audio")),
        QStringLiteral("0"));
}

// Each row lists tables that exist before the store opens. They must survive as they are, whatever
// their layout.
void TestLocalDb::existing_tables_are_kept_data()
{
    QTest::addColumn<Schema>("existing");

    QTest::newRow("all three, other layouts")
        << Schema { { QStringLiteral("local_common_config"),
                        QStringLiteral("CREATE TABLE local_common_config (k TEXT, v TEXT)") },
               { QStringLiteral("local_audio_info"),
                   QStringLiteral("CREATE TABLE local_audio_info (x INTEGER)") },
               { QStringLiteral("local_common_audio"),
                   QStringLiteral("CREATE TABLE local_common_audio (audio_md5 TEXT)") } };
    QTest::newRow("settings only")
        << Schema { { QStringLiteral("local_common_config"), kConfigSql } };
    QTest::newRow("favourites of another layout only")
        << Schema { { QStringLiteral("local_common_audio"),
               QStringLiteral("CREATE TABLE local_common_audio (audio_md5 TEXT)") } };
    QTest::newRow("unrelated table")
        << Schema { { QStringLiteral("notes"), QStringLiteral("CREATE TABLE notes (body TEXT)") } };
}

void TestLocalDb::existing_tables_are_kept()
{
    QFETCH(Schema, existing);
    for (const QString &sql : existing)
        exec_sql(path(), sql);
    // One row goes into each existing table. The counts at the end then show that no table was
    // dropped and created again.
    for (auto it = existing.cbegin(); it != existing.cend(); ++it)
        exec_sql(path(), QStringLiteral("insert into %1 default values").arg(it.key()));

    StdoutCapture output;
    auto store = open_store_at(path());
    QCOMPARE(output.error_lines(), QStringList());

    // A table that already existed keeps its own statement in the expected schema. Tables that
    // were missing take theirs from kFullSchema.
    Schema expected = kFullSchema;
    for (auto it = existing.cbegin(); it != existing.cend(); ++it)
        expected.insert(it.key(), it.value());
    // SQLite keeps its sequence table only while an AUTOINCREMENT table exists.
    if (!expected.value(QStringLiteral("local_audio_info")).contains(QLatin1String("AUTOINCREMENT"))
        && !expected.value(QStringLiteral("local_common_audio"))
                .contains(QLatin1String("AUTOINCREMENT")))
        expected.remove(QStringLiteral("sqlite_sequence"));
    QCOMPARE(schema_of(path()), expected);
    for (auto it = existing.cbegin(); it != existing.cend(); ++it)
        QCOMPARE(query_text(path(), QStringLiteral("select count(*) from %1").arg(it.key())),
            QStringLiteral("1"));
}

// The store opens on a settings table with other columns without complaint; the failures only
// appear when the table is used.
void TestLocalDb::table_of_other_layout_fails_per_operation()
{
    exec_sql(path(), QStringLiteral("CREATE TABLE local_common_config (k TEXT, v TEXT)"));
    auto store = open_store_at(path());

    StdoutCapture output;
    store->config_table()->set_config("player_volume", KoConfigValue(37));
    const bool has = store->config_table()->has_config("player_volume");
    const std::string text = store->config_table()->get_config("player_volume").to_string();
    store->common_audio_table()->add_common("0123456789abcdef0123456789abcdef");
    const auto favourites = store->common_audio_table()->load_all();

    // Only the settings table is broken: its three operations fail one by one.
    QCOMPARE(output.error_lines().size(), 3);
    QVERIFY(!has);
    QCOMPARE(text, std::string());
    // The favourite was added, so the favourites table was still created beside the unusable
    // settings table.
    QCOMPARE(favourites.size(), 1);
}

void TestLocalDb::table_that_cannot_be_made_leaves_store_open()
{
    // A view holds the name, so the favourites table can be neither found nor created.
    exec_sql(path(), QStringLiteral("CREATE VIEW local_common_audio AS SELECT 1 AS audio_md5"));

    StdoutCapture output;
    auto store = open_store_at(path());
    const QStringList open_errors = output.error_lines();
    // Creating the favourites table fails at open and prints one line, yet the store is returned
    // and can be used.
    QCOMPARE(open_errors.size(), 1);

    StdoutCapture later;
    store->config_table()->set_config("player_volume", KoConfigValue(37));
    const int volume = store->config_table()->get_config("player_volume").to_int();
    store->common_audio_table()->add_common("0123456789abcdef0123456789abcdef");
    const auto favourites = store->common_audio_table()->load_all();
    const QStringList errors = later.error_lines();

    // The settings work; the favourites fail one operation at a time.
    QCOMPARE(volume, 37);
    // add_common and load_all produce the two lines, while set_config and get_config produce none.
    QCOMPARE(errors.size(), 2);
    QVERIFY(favourites.isEmpty());
}

void TestLocalDb::stored_data_survives_reopen()
{
    {
        auto store = open_store_at(path());
        store->config_table()->set_config("current_device_enable", KoConfigValue("Speakers"));
        store->common_audio_table()->add_common("0123456789abcdef0123456789abcdef");
        store->common_audio_table()->set_shortcut("0123456789abcdef0123456789abcdef", 3, 72);
    }
    auto store = open_store_at(path());
    QCOMPARE(store->config_table()->get_config("current_device_enable").to_string(),
        std::string("Speakers"));
    const KoCommonAudioItem item
        = store->common_audio_table()->get_shortcut("0123456789abcdef0123456789abcdef");
    QCOMPARE(item.modifier, 3);
    QCOMPARE(item.key, 72);
    // Reopening the file neither changes nor adds any table.
    QCOMPARE(schema_of(path()), kFullSchema);
}

// Three paths that cannot be opened as a database file: one below a regular file, one that is a
// folder, and an empty path.
void TestLocalDb::unopenable_file_gives_neutral_results_data()
{
    QTest::addColumn<QString>("file");

    QTest::newRow("below a regular file") << QStringLiteral("plain/cache.db");
    QTest::newRow("a folder") << QStringLiteral("folder");
    QTest::newRow("empty path") << QString();
}

void TestLocalDb::unopenable_file_gives_neutral_results()
{
    QFETCH(QString, file);
    // Made for every row: plain is the regular file that the first row tries to use as a folder.
    QFile plain(m_dir->filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder")));
    // An empty file column stays an empty path rather than becoming the temporary folder's own
    // path.
    const QString full = file.isEmpty() ? QString() : m_dir->filePath(file);

    StdoutCapture output;
    auto store = open_store_at(full);
    // open() can be called again on a store that failed to open, and it returns false.
    const bool reopened = store->open();
    KoCommonConfigTable *config = store->config_table();
    KoCommonAudioTable *favourites = store->common_audio_table();
    const char md5[] = "0123456789abcdef0123456789abcdef";

    config->set_config("player_volume", KoConfigValue(37));
    config->replace_config("shortcut_enable", "1");
    config->delete_config("player_volume");
    config->delete_all();
    favourites->add_common(md5);
    favourites->set_shortcut(md5, 2, 65);
    favourites->remove_common(md5);
    const bool has_config = config->has_config("player_volume");
    const std::string text = config->get_config("player_volume").to_string();
    const std::string selected = config->select_config("player_volume");
    const int number = config->get_int("player_volume");
    const float fraction = config->get_float("player_volume");
    const bool has_common = favourites->has_common(md5);
    // With no database, can_add_common reports false even though no favourite exists.
    const bool can_add = favourites->can_add_common();
    const auto all = favourites->load_all();
    const KoCommonAudioItem shortcut = favourites->get_shortcut(md5);
    const QStringList errors = output.error_lines();

    // One line for the constructor's open and one for the explicit open; no operation adds any.
    QCOMPARE(errors.size(), 2);
    QVERIFY(!reopened);
    QVERIFY(!has_config);
    QCOMPARE(text, std::string());
    QCOMPARE(selected, std::string());
    QCOMPARE(number, 0);
    QCOMPARE(fraction, 0.0f);
    QVERIFY(!has_common);
    QVERIFY(!can_add);
    QVERIFY(all.isEmpty());
    QCOMPARE(shortcut.md5, std::string());
    QCOMPARE(shortcut.modifier, 0);
    QCOMPARE(shortcut.key, 0);
    // Nothing was created in place of the file or beside it.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList({ QStringLiteral("folder"), QStringLiteral("plain") }));
    QVERIFY(QDir(m_dir->filePath(QStringLiteral("folder"))).isEmpty());
}

void TestLocalDb::default_path_comes_from_app_data()
{
    qputenv("APPDATA", m_dir->path().toUtf8());
    // With an empty provider, the store takes its default path from APPDATA.
    KoLocalDb::set_path_provider({});
    KoLocalDb store;
    // APPDATA is unset right after construction, so the store must have read it while being built.
    qunsetenv("APPDATA");

    const QString expected = m_dir->filePath(QStringLiteral("koanchor/cache.db"));
    QVERIFY(QFile::exists(expected));
    QCOMPARE(schema_of(expected), kFullSchema);
}

void TestLocalDb::instance_is_one_store_opened_once()
{
    int asked = 0;
    const QByteArray file = path().toUtf8();
    // The provider counts its calls, so asked shows how often the store asked for a path.
    KoLocalDb::set_path_provider([&asked, file] {
        ++asked;
        return file;
    });

    // The first call creates the shared store and asks for its path; the second call returns that
    // same object.
    KoLocalDb *first = KoLocalDb::instance();
    KoLocalDb *second = KoLocalDb::instance();
    // The provider refers to this function's counter: nothing may call it after the return.
    KoLocalDb::set_path_provider({});

    QCOMPARE(first, second);
    QCOMPARE(asked, 1);
    // A write through the instance lands in the file that the provider named.
    first->config_table()->set_config("player_volume", KoConfigValue(5));
    QCOMPARE(query_text(path(), QStringLiteral("select local_config_val from local_common_config")),
        QStringLiteral("5"));
}

QTEST_GUILESS_MAIN(TestLocalDb)
#include "tst_local_db.moc"
