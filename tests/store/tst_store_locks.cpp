// The store beside other programs that open its file: a brief reader is waited out, a long
// lock keeps the writes for later instead of losing them, a file locked at start still opens,
// and a file that cannot be used is told once and left as it is.
#include "KoAudioInfoTable.h"
#include "KoCommonAudioTable.h"
#include "KoCommonConfigTable.h"
#include "KoCookiesTable.h"
#include "KoLocalDb.h"
#include "KoStoreDatabase.h"
#include "KoStoreWrites.h"
#include "StoreTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {
const char kFirst[] = "0123456789abcdef0123456789abcdef";
const char kSecond[] = "fedcba9876543210fedcba9876543210";

QString favourites_in(const QString &path)
{
    return query_text(path,
        QStringLiteral("select group_concat(audio_md5 || ':' || ifnull(audio_shortcut_modifier, "
                       "0) || ':' || ifnull(audio_shortcut_key, 0), ',') from (select * from "
                       "local_common_audio order by id)"));
}

QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The writes a user makes in a few clicks, in order: the volume slider moved three times, two
// favourites added, a shortcut given to the first, the second taken out again, shortcuts off.
void a_few_clicks(KoLocalDb &store)
{
    for (const int volume : { 10, 20, 30 })
        store.config_table()->set_config("player_volume", KoConfigValue(volume));
    store.common_audio_table()->add_common(kFirst);
    store.common_audio_table()->add_common(kSecond);
    store.common_audio_table()->set_shortcut(kFirst, 3, 72);
    store.common_audio_table()->remove_common(kSecond);
    store.config_table()->set_config("shortcut_enable", KoConfigValue(false));
}

const QString kAfterClicks = QString::fromLatin1(kFirst) + QStringLiteral(":3:72");
} // namespace

class TestStoreLocks : public QObject {
    Q_OBJECT

private slots:
    void init();

    void write_waits_out_a_brief_reader();
    void writes_under_a_long_lock_are_kept_in_order();
    void reads_see_kept_writes_once_the_lock_goes();
    void read_under_a_lock_is_unknown_until_readable();
    void kept_writes_are_read_while_another_program_reads();
    void quit_with_kept_writes_data();
    void quit_with_kept_writes();
    void store_locked_at_start_opens_and_makes_its_tables_later();
    void file_of_the_current_schema_opens_unchanged();
    void unusable_file_is_told_once_and_left_alone_data();
    void unusable_file_is_told_once_and_left_alone();
    void file_damaged_while_open_is_told_once();
    void table_of_another_layout_is_not_told();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("cache.db")); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestStoreLocks::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestStoreLocks::write_waits_out_a_brief_reader()
{
    auto store = open_store_at(path());
    // A backup tool or a second look from another program reads the file for a moment.
    std::thread reader = hold_read_lock(path(), 30);
    StdoutCapture output;
    store->config_table()->set_config("player_volume", KoConfigValue(37));
    store->common_audio_table()->add_common(kFirst);
    const int kept = store->connection()->writes()->pending();
    reader.join();

    QCOMPARE(output.error_lines(), QStringList());
    QCOMPARE(kept, 0);
    QCOMPARE(query_text(path(),
                 QStringLiteral(
                     "select local_config_val from local_common_config where local_config_key="
                     "'player_volume'")),
        QStringLiteral("37"));
    QCOMPARE(favourites_in(path()), QString::fromLatin1(kFirst) + QStringLiteral(":0:0"));
}

void TestStoreLocks::writes_under_a_long_lock_are_kept_in_order()
{
    auto store = open_store_at(path());
    ExclusiveLockProcess lock;
    KO_HOLD_STORE(lock, lock, path());

    StdoutCapture output;
    a_few_clicks(*store);
    KoStoreWrites *writes = store->connection()->writes();
    QVERIFY(writes->pending() > 0);
    // Nothing is lost, so nothing is reported.
    QCOMPARE(output.error_lines(), QStringList());

    QSignalSpy written(writes, &KoStoreWrites::pending_written);
    QVERIFY(lock.release());
    QVERIFY(written.wait(10000));
    QCOMPARE(writes->pending(), 0);
    QCOMPARE(favourites_in(path()), kAfterClicks);
    QCOMPARE(query_text(path(),
                 QStringLiteral("select group_concat(local_config_key || '=' || "
                                "local_config_val, ',') from local_common_config")),
        QStringLiteral("player_volume=30,shortcut_enable=0"));
}

void TestStoreLocks::reads_see_kept_writes_once_the_lock_goes()
{
    auto store = open_store_at(path());
    ExclusiveLockProcess lock;
    KO_HOLD_STORE(lock, lock, path());
    store->common_audio_table()->add_common(kFirst);
    QVERIFY(store->connection()->writes()->pending() > 0);
    QVERIFY(lock.release());

    // No event loop ran in between: the read itself writes what was kept first.
    QVERIFY(store->common_audio_table()->has_common(kFirst));
    QCOMPARE(store->connection()->writes()->pending(), 0);
}

void TestStoreLocks::read_under_a_lock_is_unknown_until_readable()
{
    auto store = open_store_at(path());
    store->config_table()->set_config("player_volume", KoConfigValue(40));
    store->common_audio_table()->add_common(kFirst);
    ExclusiveLockProcess lock;
    KO_HOLD_STORE(lock, lock, path());
    KoStoreWrites *writes = store->connection()->writes();
    QSignalSpy readable(writes, &KoStoreWrites::readable);

    // Not read is not absent: nothing may be derived from it.
    const KoConfigLookup volume = store->config_table()->look_up("player_volume");
    QVERIFY(!volume.known);
    QVERIFY(!store->config_table()->look_up("shortcut_enable").known);
    QCOMPARE(store->common_audio_table()->find_common(kFirst), std::nullopt);
    QCOMPARE(store->common_audio_table()->room_for_one(), std::nullopt);
    QVERIFY(writes->unread());
    // The program's own change is known at once.
    store->config_table()->set_config("shortcut_enable", KoConfigValue(false));
    const KoConfigLookup kept = store->config_table()->look_up("shortcut_enable");
    QVERIFY(kept.known && kept.present);
    QCOMPARE(kept.value.to_string(), std::string("0"));
    store->common_audio_table()->remove_common(kFirst);
    QCOMPARE(store->common_audio_table()->find_common(kFirst), std::optional<bool>(false));
    QCOMPARE(readable.count(), 0);

    QVERIFY(lock.release());
    QVERIFY(readable.wait(10000));
    QVERIFY(!writes->unread());
    const KoConfigLookup read = store->config_table()->look_up("player_volume");
    QVERIFY(read.known && read.present);
    QCOMPARE(read.value.to_int(), 40);
    QCOMPARE(store->config_table()->get_config("shortcut_enable").to_string(), std::string("0"));
    QCOMPARE(favourites_in(path()), QString());
}

void TestStoreLocks::kept_writes_are_read_while_another_program_reads()
{
    auto store = open_store_at(path());
    KoCommonAudioTable *favourites = store->common_audio_table();
    for (int i = 0; i < KoCommonAudioTable::max_common - 1; ++i)
        favourites->add_common(QString::number(i).repeated(32).left(32).toStdString());
    ExclusiveLockProcess reader;
    KO_HOLD_STORE(reader, lock_shared, path());

    // Eleven stored, one kept: the twelfth is there for every read, and the limit is reached.
    QVERIFY(favourites->can_add_common());
    favourites->add_common(kFirst);
    favourites->set_shortcut(kFirst, 3, 72);
    store->config_table()->set_config("player_volume", KoConfigValue(30));
    QVERIFY(store->connection()->writes()->pending() > 0);
    QVERIFY(favourites->has_common(kFirst));
    QCOMPARE(favourites->find_common(kFirst), std::optional<bool>(true));
    QVERIFY(!favourites->can_add_common());
    QCOMPARE(favourites->load_all().size(), KoCommonAudioTable::max_common);
    QCOMPARE(favourites->get_shortcut(kFirst).key, 72);
    QCOMPARE(store->config_table()->get_int("player_volume"), 30);
    QVERIFY(!favourites->has_common(kSecond));

    QSignalSpy written(store->connection()->writes(), &KoStoreWrites::pending_written);
    QVERIFY(reader.release());
    QVERIFY(written.wait(10000));
    QCOMPARE(favourites->load_all().size(), KoCommonAudioTable::max_common);
    QVERIFY(favourites->has_common(kFirst));
    QCOMPARE(favourites->get_shortcut(kFirst).modifier, 3);
}

void TestStoreLocks::quit_with_kept_writes_data()
{
    QTest::addColumn<QString>("then");
    QTest::newRow("no box (a signal)") << QStringLiteral("no box");
    QTest::newRow("box, the lock goes") << QStringLiteral("lock goes");
    QTest::newRow("box, closed by the user") << QStringLiteral("closed");
}

// The real loop ends while another program holds the file and a change is kept: it is written
// while the box waits, or the line says what was not written.
void TestStoreLocks::quit_with_kept_writes()
{
    QFETCH(QString, then);
    auto store = open_store_at(path());
    ExclusiveLockProcess lock;
    KO_HOLD_STORE(lock, lock, path());
    store->config_table()->set_config("player_volume", KoConfigValue(37));
    QCOMPARE(store->connection()->writes()->pending(), 1);

    QStringList told;
    ko_when_quit_leaves_writes(store->connection(), [&](const QString &where, int count) {
        told << where << QString::number(count);
        if (then == QLatin1String("no box"))
            return static_cast<QObject *>(nullptr);
        auto *box = new QObject;
        // What the user or the other program does while the box shows.
        QTimer::singleShot(KoStoreWrites::retry_interval_ms, box, [&, box] {
            if (then == QLatin1String("closed"))
                box->deleteLater();
            else
                QVERIFY(lock.release());
        });
        return box;
    });
    StdoutCapture errors(2);
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCOMPARE(QCoreApplication::exec(), 0);

    QCOMPARE(told, QStringList({ QDir::toNativeSeparators(path()), QStringLiteral("1") }));
    const bool written = then == QLatin1String("lock goes");
    QCOMPARE(errors.error_lines(),
        written ? QStringList()
                : QStringList({ QStringLiteral("error:%1 stayed locked; 1 change(s) not written")
                                    .arg(QDir::toNativeSeparators(path())) }));
    // The process ends here, with what it kept.
    store.reset();
    lock.release();
    QCOMPARE(query_text(path(),
                 QStringLiteral("select count(*) from local_common_config where "
                                "local_config_key='player_volume'")),
        written ? QStringLiteral("1") : QStringLiteral("0"));
}

void TestStoreLocks::store_locked_at_start_opens_and_makes_its_tables_later()
{
    // Another program made the file and holds it while the program starts.
    ExclusiveLockProcess lock;
    KO_HOLD_STORE(lock, lock, path());
    StdoutCapture output;
    auto store = open_store_at(path());
    QVERIFY(store->connection()->database());
    // Locked is not broken: nobody is told.
    QCOMPARE(store->connection()->failure(), QString());
    int told = 0;
    ko_when_store_fails(store->connection(), [&](const QString &, const QString &) { ++told; });
    a_few_clicks(*store);

    QSignalSpy written(store->connection()->writes(), &KoStoreWrites::pending_written);
    QVERIFY(lock.release());
    QVERIFY(written.wait(10000));
    QCOMPARE(told, 0);
    QCOMPARE(schema_of(path()).keys(),
        QStringList({ "local_audio_info", "local_common_audio", "local_common_config",
            "sqlite_sequence" }));
    QCOMPARE(favourites_in(path()), kAfterClicks);
}

void TestStoreLocks::file_of_the_current_schema_opens_unchanged()
{
    // A file as the released program makes it, with a favourite and a setting in it.
    exec_sql(path(), QString::fromLatin1(KoCommonConfigTable::create_statement));
    exec_sql(path(), QString::fromLatin1(KoAudioInfoTable::create_statement));
    exec_sql(path(), QString::fromLatin1(KoCommonAudioTable::create_statement));
    exec_sql(path(),
        QStringLiteral("insert into local_common_audio(audio_md5,audio_shortcut_modifier,"
                       "audio_shortcut_key) values ('%1',3,72)")
            .arg(QString::fromLatin1(kFirst)));
    exec_sql(path(),
        QStringLiteral("insert into local_common_config values ('player_volume','55')"));
    const QMap<QString, QString> before = schema_of(path());
    QCOMPARE(query_text(path(), QStringLiteral("pragma journal_mode")), QStringLiteral("delete"));

    StdoutCapture output;
    auto store = open_store_at(path());
    QCOMPARE(output.error_lines(), QStringList());
    QCOMPARE(store->connection()->failure(), QString());
    QCOMPARE(store->config_table()->get_config("player_volume").to_int(), 55);
    QCOMPARE(store->common_audio_table()->load_all().size(), 1);
    store.reset();
    QCOMPARE(schema_of(path()), before);
    // Still the rollback journal: readers that open the file with immutable=1 stay right.
    QCOMPARE(query_text(path(), QStringLiteral("pragma journal_mode")), QStringLiteral("delete"));
    QCOMPARE(peek_text(path(), QStringLiteral("select count(*) from local_common_audio")),
        QStringLiteral("1"));
}

void TestStoreLocks::unusable_file_is_told_once_and_left_alone_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("random bytes") << QStringLiteral("bytes");
    QTest::newRow("text file") << QStringLiteral("text");
    QTest::newRow("a folder") << QStringLiteral("folder");
    QTest::newRow("below a regular file") << QStringLiteral("below file");
    // Nothing can be created there, not even by root: as a folder the user may not write.
    QTest::newRow("read-only place") << QStringLiteral("read-only");
}

void TestStoreLocks::unusable_file_is_told_once_and_left_alone()
{
    QFETCH(QString, kind);
    QString file = path();
    QByteArray content;
    if (kind == QLatin1String("bytes") || kind == QLatin1String("text")) {
        content = kind == QLatin1String("text") ? QByteArray("my notes\n").repeated(100)
                                                : QByteArray(4096, '\0');
        if (kind == QLatin1String("bytes")) {
            for (int i = 0; i < content.size(); ++i)
                content[i] = static_cast<char>((i * 7919 + 13) % 251);
        }
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(file));
    } else if (kind == QLatin1String("below file")) {
        QFile out(m_dir->filePath(QStringLiteral("plain")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        file = m_dir->filePath(QStringLiteral("plain/cache.db"));
    } else {
        file = QStringLiteral("/proc/koanchor-store-test/cache.db");
    }

    StdoutCapture output;
    auto store = open_store_at(file);
    QStringList told;
    ko_when_store_fails(store->connection(),
        [&](const QString &where, const QString &reason) { told << where << reason; });
    a_few_clicks(*store);
    QVERIFY(store->common_audio_table()->load_all().isEmpty());

    QCOMPARE(told.size(), 2);
    QCOMPARE(told.at(0), QDir::toNativeSeparators(file));
    QVERIFY(!told.at(1).isEmpty());
    QCOMPARE(told.at(1), store->connection()->failure());
    QCOMPARE(output.error_lines().size(), 1);
    if (!content.isEmpty())
        QCOMPARE(read_all(file), content);
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir(file).isEmpty());
    // Nothing made beside it either: no journal, no second file.
    QStringList beside = QDir(m_dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    beside.removeAll(QStringLiteral("plain"));
    QCOMPARE(beside,
        kind == QLatin1String("below file") || kind == QLatin1String("read-only")
            ? QStringList()
            : QStringList({ QStringLiteral("cache.db") }));
}

void TestStoreLocks::file_damaged_while_open_is_told_once()
{
    auto store = open_store_at(path());
    QStringList told;
    ko_when_store_fails(store->connection(),
        [&](const QString &where, const QString &reason) { told << where << reason; });
    store->config_table()->set_config("player_volume", KoConfigValue(5));
    QVERIFY(told.isEmpty());

    // Something overwrites the file while the program runs.
    {
        QFile file(path());
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.write(QByteArray(512, 'x'));
    }
    StdoutCapture output;
    store->config_table()->set_config("player_volume", KoConfigValue(6));
    store->common_audio_table()->add_common(kFirst);
    QCOMPARE(told.size(), 2);
    QCOMPARE(told.at(0), QDir::toNativeSeparators(path()));
    QCOMPARE(output.error_lines().size(), 2);
    QCOMPARE(read_all(path()).left(512), QByteArray(512, 'x'));
}

void TestStoreLocks::table_of_another_layout_is_not_told()
{
    // The file can be written; only one table does not fit. Its operations fail one by one,
    // as ever, and the user is not told that the store cannot be used.
    exec_sql(path(), QStringLiteral("CREATE TABLE local_common_config (k TEXT, v TEXT)"));
    auto store = open_store_at(path());
    int told = 0;
    ko_when_store_fails(store->connection(), [&](const QString &, const QString &) { ++told; });
    StdoutCapture output;
    store->config_table()->set_config("player_volume", KoConfigValue(5));
    store->common_audio_table()->add_common(kFirst);
    QCOMPARE(output.error_lines().size(), 1);
    QCOMPARE(told, 0);
    QCOMPARE(favourites_in(path()), QString::fromLatin1(kFirst) + QStringLiteral(":0:0"));
}

QTEST_GUILESS_MAIN(TestStoreLocks)
#include "tst_store_locks.moc"
