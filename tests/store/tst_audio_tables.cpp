// Favourites with their shortcuts, and the record of effect files.
#include "KoAudioInfoTable.h"
#include "KoCommonAudioTable.h"
#include "KoLocalDb.h"
#include "StoreTestSupport.h"

#include <QTemporaryDir>
#include <QtTest>
#include <SQLiteCpp/Database.h>

namespace {
// A digest in the form the effects use: 32 lower-case hex digits.
std::string digest(int n)
{
    return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('a')).toStdString();
}

// "md5 modifier key" per favourite, for readable comparisons.
QStringList rows(const QList<KoCommonAudioItem> &items)
{
    QStringList out;
    for (const KoCommonAudioItem &item : items)
        out.append(QStringLiteral("%1 %2 %3")
                       .arg(QString::fromStdString(item.md5))
                       .arg(item.modifier)
                       .arg(item.key));
    return out;
}

QString row(const std::string &md5, int modifier, int key)
{
    return rows({ KoCommonAudioItem(md5, modifier, key) }).constFirst();
}
} // namespace

class TestAudioTables : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void favourites_keep_their_order();
    void limit_of_twelve_lives_in_can_add();
    void shortcut_pairs();
    void removing_drops_the_shortcut();
    void digit_only_digest_changes();
    void effect_file_record();
    void effect_file_record_without_database();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("cache.db")); }
    KoCommonAudioTable *favourites() const { return m_store->common_audio_table(); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<KoLocalDb> m_store;
};

void TestAudioTables::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_store = open_store_at(path());
}

void TestAudioTables::cleanup()
{
    m_store.reset();
    m_dir.reset();
}

void TestAudioTables::favourites_keep_their_order()
{
    QVERIFY(favourites()->load_all().isEmpty());

    StdoutCapture output;
    favourites()->add_common(digest(3));
    favourites()->add_common(digest(1));
    favourites()->add_common(digest(2));
    favourites()->add_common(digest(3));
    // A second add looks first instead of running into the UNIQUE constraint.
    QCOMPARE(output.error_lines(), QStringList());

    QCOMPARE(rows(favourites()->load_all()),
        QStringList({ row(digest(3), 0, 0), row(digest(1), 0, 0), row(digest(2), 0, 0) }));
    QVERIFY(favourites()->has_common(digest(1)));
    QVERIFY(!favourites()->has_common(digest(4)));
}

void TestAudioTables::limit_of_twelve_lives_in_can_add()
{
    for (int n = 0; n < 11; ++n)
        favourites()->add_common(digest(n));
    QVERIFY(favourites()->can_add_common());

    // The way the effect buttons add: ask first. The thirteenth is refused.
    for (int n = 11; n < 20; ++n) {
        if (favourites()->can_add_common())
            favourites()->add_common(digest(n));
    }
    QCOMPARE(favourites()->load_all().size(), 12);
    QVERIFY(!favourites()->has_common(digest(12)));

    // add_common itself does not count.
    favourites()->add_common(digest(12));
    QCOMPARE(favourites()->load_all().size(), 13);
    QVERIFY(!favourites()->can_add_common());

    favourites()->remove_common(digest(0));
    favourites()->remove_common(digest(1));
    QVERIFY(favourites()->can_add_common());
}

void TestAudioTables::shortcut_pairs()
{
    favourites()->add_common(digest(1));
    favourites()->add_common(digest(2));

    favourites()->set_shortcut(digest(1), 2, 65); // Ctrl+A
    favourites()->set_shortcut(digest(2), 7, 123); // Ctrl+Alt+Shift+F12
    favourites()->set_shortcut(digest(9), 1, 66); // not a favourite: ignored

    const KoCommonAudioItem first = favourites()->get_shortcut(digest(1));
    QCOMPARE(row(first.md5, first.modifier, first.key), row(digest(1), 2, 65));
    QCOMPARE(rows(favourites()->load_all()),
        QStringList({ row(digest(1), 2, 65), row(digest(2), 7, 123) }));
    const KoCommonAudioItem none = favourites()->get_shortcut(digest(9));
    QCOMPARE(row(none.md5, none.modifier, none.key), row(std::string(), 0, 0));
    QVERIFY(!favourites()->has_common(digest(9)));

    // (0, 0) clears a shortcut.
    favourites()->set_shortcut(digest(2), 0, 0);
    const KoCommonAudioItem cleared = favourites()->get_shortcut(digest(2));
    QCOMPARE(row(cleared.md5, cleared.modifier, cleared.key), row(digest(2), 0, 0));
}

void TestAudioTables::removing_drops_the_shortcut()
{
    favourites()->add_common(digest(1));
    favourites()->add_common(digest(2));
    favourites()->set_shortcut(digest(1), 4, 90);

    favourites()->remove_common(digest(5));
    QCOMPARE(favourites()->load_all().size(), 2);

    favourites()->remove_common(digest(1));
    QVERIFY(!favourites()->has_common(digest(1)));
    favourites()->add_common(digest(1));
    // Added again, it comes last and without its old shortcut.
    QCOMPARE(rows(favourites()->load_all()),
        QStringList({ row(digest(2), 0, 0), row(digest(1), 0, 0) }));
}

void TestAudioTables::digit_only_digest_changes()
{
    // The price of the STRING columns: a digest made only of digits is stored as a number.
    // It is still found by its digest, but it is listed in the number's canonical form.
    const std::string digits = "12345678901234567890123456789012";
    favourites()->add_common(digits);
    favourites()->set_shortcut(digits, 2, 65);

    QVERIFY(favourites()->has_common(digits));
    QCOMPARE(favourites()->get_shortcut(digits).key, 65);
    QCOMPARE(rows(favourites()->load_all()), QStringList({ row("1.23456789012346e+31", 2, 65) }));
}

void TestAudioTables::effect_file_record()
{
    // The record table has no accessor on the store; its object works on the store's file.
    SQLite::Database database(path().toStdString(), SQLite::OPEN_READWRITE);
    KoAudioInfoTable records(&database);

    QVERIFY(!records.has_audio(digest(1)));
    QCOMPARE(records.get_audio_path(digest(1)), std::string());

    records.save_audio(digest(1), "anchor/a/one.mp3", "搞笑");
    records.save_audio(digest(1), "anchor/b/one.mp3", "other class");
    records.save_audio(digest(2), "anchor/two.mp3", "掌声");

    QVERIFY(records.has_audio(digest(1)));
    QCOMPARE(records.get_audio_path(digest(1)), std::string("anchor/b/one.mp3"));
    QCOMPARE(query_text(path(), QStringLiteral("select count(*) from local_audio_info")),
        QStringLiteral("2"));
    QCOMPARE(query_text(path(),
                 QStringLiteral("select audio_name || '|' || audio_class from "
                                "local_audio_info where audio_md5='%1'")
                     .arg(QString::fromStdString(digest(1)))),
        QStringLiteral("|搞笑"));

    // A second insert of a recorded digest breaks the UNIQUE constraint: reported, not thrown.
    StdoutCapture output;
    records.insert_audio(digest(2), "elsewhere.mp3", "x");
    QCOMPARE(output.error_lines().size(), 1);
    QCOMPARE(records.get_audio_path(digest(2)), std::string("anchor/two.mp3"));
}

void TestAudioTables::effect_file_record_without_database()
{
    KoAudioInfoTable records(nullptr);
    StdoutCapture output;
    records.save_audio(digest(1), "one.mp3", "c");
    records.insert_audio(digest(1), "one.mp3", "c");
    QVERIFY(!records.has_audio(digest(1)));
    QCOMPARE(records.get_audio_path(digest(1)), std::string());
    QVERIFY(output.text().isEmpty());
}

QTEST_GUILESS_MAIN(TestAudioTables)
#include "tst_audio_tables.moc"
