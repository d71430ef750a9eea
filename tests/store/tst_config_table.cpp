// Settings: values as text, and the table that keeps them.
#include "KoCommonConfigTable.h"
#include "KoConfigKeys.h"
#include "KoConfigValue.h"
#include "KoLocalDb.h"
#include "StoreTestSupport.h"

#include <QTemporaryDir>
#include <QtTest>

// Each test, and each data row, gets a fresh temporary folder and a store opened on cache.db in it
// through open_store_at. No setting survives from one test to the next, and table() reaches the
// settings table through that store.
class TestConfigTable : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and every data row. If the folder cannot be made, QVERIFY
    // fails the test and returns before m_store is set.
    void init();
    void cleanup();

    void value_conversions_data();
    void value_conversions();
    void stored_value_comes_back_data();
    void stored_value_comes_back();
    void overwrite_keeps_one_row();
    void absent_key_reads_neutral();
    void number_readers();
    void deleting();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("cache.db")); }
    KoCommonConfigTable *table() const { return m_store->config_table(); }
    // Counts rows by querying the file at path() directly, not through the table object.
    QString row_count() const
    {
        return query_text(path(), QStringLiteral("select count(*) from local_common_config"));
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<KoLocalDb> m_store;
};

void TestConfigTable::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_store = open_store_at(path());
}

// The store is released before the folder, so its connection is closed before the folder and
// cache.db are removed.
void TestConfigTable::cleanup()
{
    m_store.reset();
    m_dir.reset();
}

// Each row gives how the value is built (kind int, bool or text), the input, and the expected
// to_string, to_int and to_bool results. In every row here, to_bool is true exactly when the
// number is above zero: -1, 0, 0.9 and "on" read false, while 2, 12abc and " 7" read true.
void TestConfigTable::value_conversions_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("on");

    QTest::newRow("int 100") << "int"
                             << "100"
                             << "100" << 100 << true;
    QTest::newRow("int -1") << "int"
                            << "-1"
                            << "-1" << -1 << false;
    QTest::newRow("int 0") << "int"
                           << "0"
                           << "0" << 0 << false;
    QTest::newRow("true") << "bool"
                          << "1"
                          << "1" << 1 << true;
    QTest::newRow("false") << "bool"
                           << "0"
                           << "0" << 0 << false;
    QTest::newRow("text 2") << "text"
                            << "2"
                            << "2" << 2 << true;
    QTest::newRow("text -1") << "text"
                             << "-1"
                             << "-1" << -1 << false;
    QTest::newRow("empty text") << "text"
                                << ""
                                << "" << 0 << false;
    // A text with no leading digits reads as 0, and so as false.
    QTest::newRow("non-numeric") << "text"
                                 << "on"
                                 << "on" << 0 << false;
    // Only the leading digits count. The parse stops at the first character that is not a digit,
    // so "12abc" gives 12.
    QTest::newRow("leading number") << "text"
                                    << "12abc"
                                    << "12abc" << 12 << true;
    // Leading blanks are skipped before the number is read.
    QTest::newRow("leading blanks") << "text"
                                    << " 7"
                                    << " 7" << 7 << true;
    // The fraction is cut off at the point. 0.9 gives 0, which is not above zero, so it reads
    // false.
    QTest::newRow("fraction") << "text"
                              << "0.9"
                              << "0.9" << 0 << false;
    // Beyond int the number is clamped and never changes sign.
    QTest::newRow("int max") << "text"
                             << "2147483647"
                             << "2147483647" << 2147483647 << true;
    // 2147483648 is one past the int maximum. It reads as 2147483647, not as the wrapped
    // -2147483648.
    QTest::newRow("one above int max") << "text"
                                       << "2147483648"
                                       << "2147483648" << 2147483647 << true;
    QTest::newRow("far above int max") << "text"
                                       << "2222222222"
                                       << "2222222222" << 2147483647 << true;
    // This value lies past the 64-bit range as well, and it still clamps to the int maximum.
    QTest::newRow("beyond long") << "text"
                                 << "99999999999999999999999"
                                 << "99999999999999999999999" << 2147483647 << true;
    QTest::newRow("int min") << "text"
                             << "-2147483648"
                             << "-2147483648" << (-2147483647 - 1) << false;
    // One below the int minimum clamps to the minimum. (-2147483647 - 1) is written that way
    // because the literal 2147483648 does not fit in int before the minus is applied.
    QTest::newRow("one below int min") << "text"
                                       << "-2147483649"
                                       << "-2147483649" << (-2147483647 - 1) << false;
    // Clamping also applies to leading digits that have text after them.
    QTest::newRow("positive beyond int, then text") << "text"
                                                    << "3000000000xyz"
                                                    << "3000000000xyz" << 2147483647 << true;
}

// The kind column picks the constructor: int uses the int overload with toInt, bool uses the bool
// overload with a comparison to "1", and anything else uses the const char* overload.
void TestConfigTable::value_conversions()
{
    QFETCH(QString, kind);
    QFETCH(QString, input);
    QFETCH(QString, text);
    QFETCH(int, number);
    QFETCH(bool, on);

    // bytes keeps the UTF-8 copy alive while its c_str() pointer is handed to the constructor in
    // the next statement.
    const std::string bytes = input.toStdString();
    const KoConfigValue value = kind == QLatin1String("int") ? KoConfigValue(input.toInt())
        : kind == QLatin1String("bool")                      ? KoConfigValue(input == "1")
                                                             : KoConfigValue(bytes.c_str());
    QCOMPARE(QString::fromStdString(value.to_string()), text);
    QCOMPARE(value.to_int(), number);
    QCOMPARE(value.to_bool(), on);
}

// written goes in through set_config, and read is what both get_config and get_string hand back.
// storage is SQLite's typeof for the value held in the file.
void TestConfigTable::stored_value_comes_back_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<QString>("storage");

    QTest::newRow("volume") << QByteArray("37") << QByteArray("37") << "integer";
    QTest::newRow("switch off") << QByteArray("0") << QByteArray("0") << "integer";
    QTest::newRow("device name") << QByteArray("Speakers (USB Audio)")
                                 << QByteArray("Speakers (USB Audio)") << "text";
    QTest::newRow("Chinese device name") << QByteArray("扬声器 (2- USB 音频设备)")
                                         << QByteArray("扬声器 (2- USB 音频设备)") << "text";
    // An empty text has no number in it and stays text.
    QTest::newRow("empty") << QByteArray("") << QByteArray("") << "text";
    // SQLite does not treat hex text as a number under affinity, so 0x10 is kept as written.
    QTest::newRow("hex stays text") << QByteArray("0x10") << QByteArray("0x10") << "text";
    // The columns are declared STRING, which SQLite gives numeric affinity: texts that read
    // as numbers come back in canonical form.
    QTest::newRow("leading zeros") << QByteArray("007") << QByteArray("7") << "integer";
    // 1.50 becomes the real 1.5. 1e3 becomes the integer 1000, because numeric affinity stores a
    // real with no fractional part as an integer.
    QTest::newRow("trailing zero") << QByteArray("1.50") << QByteArray("1.5") << "real";
    QTest::newRow("exponent") << QByteArray("1e3") << QByteArray("1000") << "integer";
    // A device name made only of digits loses its leading zeros the same way.
    QTest::newRow("numeric device name") << QByteArray("0002") << QByteArray("2") << "integer";
}

// Every row writes the same key. The table starts empty for each data row, so the typeof query
// over the whole table sees just this one row.
void TestConfigTable::stored_value_comes_back()
{
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, read);
    QFETCH(QString, storage);

    table()->set_config(ko_config_key::current_device_enable, KoConfigValue(written.toStdString()));

    QVERIFY(table()->has_config(ko_config_key::current_device_enable));
    QCOMPARE(QByteArray::fromStdString(
                 table()->get_config(ko_config_key::current_device_enable).to_string()),
        read);
    QCOMPARE(
        QByteArray::fromStdString(table()->get_string(ko_config_key::current_device_enable)), read);
    // typeof reads the stored type straight from the file, which the table's readers cannot show.
    QCOMPARE(query_text(path(),
                 QStringLiteral("select typeof(local_config_val) from "
                                "local_common_config")),
        storage);
}

// set_config and replace_config on an existing key update that key's row. Four writes to two keys
// leave two rows, each holding its latest value.
void TestConfigTable::overwrite_keeps_one_row()
{
    table()->set_config(ko_config_key::player_volume, KoConfigValue(37));
    table()->set_config(ko_config_key::shortcut_enable, KoConfigValue(true));
    table()->set_config(ko_config_key::player_volume, KoConfigValue(80));
    // replace_config takes the value as text, and "0" reads back through to_bool as false.
    table()->replace_config(ko_config_key::shortcut_enable, "0");

    QCOMPARE(row_count(), QStringLiteral("2"));
    QCOMPARE(table()->get_config(ko_config_key::player_volume).to_int(), 80);
    QCOMPARE(table()->get_config(ko_config_key::shortcut_enable).to_bool(), false);
    QVERIFY(table()->has_config(ko_config_key::shortcut_enable));
}

void TestConfigTable::absent_key_reads_neutral()
{
    table()->set_config(ko_config_key::player_volume, KoConfigValue(0));
    // The NULL row is inserted with plain SQL on the file, not through the table's writers.
    exec_sql(path(),
        QStringLiteral("insert into local_common_config values ('%1', NULL)")
            .arg(QLatin1String(ko_config_key::player_stop_shortcut_key)));

    // player_play_shortcut_key was never written, so each reader returns its empty or zero value.
    const KoConfigValue absent = table()->get_config(ko_config_key::player_play_shortcut_key);
    QCOMPARE(absent.to_string(), std::string());
    QCOMPARE(absent.to_int(), 0);
    QCOMPARE(absent.to_bool(), false);
    QVERIFY(!table()->has_config(ko_config_key::player_play_shortcut_key));
    // get_int and get_float on a key that was never written also give zero.
    QCOMPARE(table()->get_int(ko_config_key::player_play_shortcut_mod), 0);
    QCOMPARE(table()->get_float(ko_config_key::player_play_shortcut_mod), 0.0f);

    // Stored 0 and a NULL value read like absent keys; only has_config tells them apart.
    QVERIFY(table()->has_config(ko_config_key::player_volume));
    QCOMPARE(table()->get_config(ko_config_key::player_volume).to_int(), 0);
    QVERIFY(table()->has_config(ko_config_key::player_stop_shortcut_key));
    QCOMPARE(table()->get_string(ko_config_key::player_stop_shortcut_key), std::string());
}

// get_int on "0.25" gives 0, so it truncates rather than rounds, while get_float keeps the
// fraction. "12 dB" stays text and gives 12 by the same leading-digits rule as to_int.
void TestConfigTable::number_readers()
{
    table()->replace_config("ratio", "0.25");
    table()->replace_config("count", "-12");
    table()->replace_config("label", "12 dB");

    QCOMPARE(table()->get_float("ratio"), 0.25f);
    QCOMPARE(table()->get_int("ratio"), 0);
    QCOMPARE(table()->get_int("count"), -12);
    QCOMPARE(table()->get_float("count"), -12.0f);
    QCOMPARE(table()->get_int("label"), 12);
}

void TestConfigTable::deleting()
{
    table()->set_config(ko_config_key::player_volume, KoConfigValue(37));
    table()->set_config(ko_config_key::shortcut_enable, KoConfigValue(false));

    table()->delete_config(ko_config_key::player_volume);
    // Deleting a key that was never written raises no error and leaves the other rows alone.
    table()->delete_config("never written");
    QVERIFY(!table()->has_config(ko_config_key::player_volume));
    QVERIFY(table()->has_config(ko_config_key::shortcut_enable));

    // After delete_all, no row is left at all; this is checked by counting on the file.
    table()->delete_all();
    QCOMPARE(row_count(), QStringLiteral("0"));
    // The table stays usable.
    table()->set_config(ko_config_key::player_volume, KoConfigValue(1));
    QCOMPARE(table()->get_int(ko_config_key::player_volume), 1);
}

// Runs the tests with a QCoreApplication, without any GUI.
QTEST_GUILESS_MAIN(TestConfigTable)
#include "tst_config_table.moc"
