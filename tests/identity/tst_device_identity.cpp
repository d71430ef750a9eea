/*
 * Tests the device identity: device_mac picks one network adapter's hardware address from a
 * replaceable adapter source, and session_id is encrypt_device_id of that address. Each test
 * installs its own adapter list through set_network_adapter_source, and cleanup clears it so the
 * next test starts from the system list. Installing a source must also drop any address kept
 * earlier, since rows in adapter_choice expect different results one after another. Counting reads
 * of the source shows that a found address is kept, while an empty result is looked up again on
 * every call.
 */
#include "KoDeviceIdentity.h"
#include "QAESEncryption.h"

#include <QtTest>

// Needed so a QList<KoNetworkAdapter> can be a QTest column and be read with QFETCH.
Q_DECLARE_METATYPE(QList<KoNetworkAdapter>)

namespace {

using Flags = QNetworkInterface::InterfaceFlags;
// An adapter qualifies only if it is up and running and is not a loopback; kLoopback and
// kUpNotRunning each fail one of these tests.
const Flags kLoopback
    = QNetworkInterface::IsUp | QNetworkInterface::IsRunning | QNetworkInterface::IsLoopBack;
const Flags kActive = QNetworkInterface::IsUp | QNetworkInterface::IsRunning
    | QNetworkInterface::CanBroadcast | QNetworkInterface::CanMulticast;
const Flags kUpNotRunning = QNetworkInterface::IsUp | QNetworkInterface::CanBroadcast;

const QString kAddress = QStringLiteral("00:11:22:33:44:55");
// The Base64 text encrypt_device_id must give for kAddress; encrypted_address checks it again by
// decrypting it.
const QString kAddressSessionId = QStringLiteral("bzU2Bdk9N+idk9LgViYHfb97zHEvVGv1zf2Op1JeIxM=");

// An adapter list that counts how often device_mac() reads it.
struct CountingSource {
    QList<KoNetworkAdapter> adapters;
    int reads = 0;

    void install()
    {
        // The lambda captures this, so the CountingSource must outlive every call into the source;
        // cleanup swaps the source out before the test's local object is destroyed.
        set_network_adapter_source([this] {
            ++reads;
            return adapters;
        });
    }
};

} // namespace

class TestDeviceIdentity : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void encrypted_address();
    void encrypted_lengths_data();
    void encrypted_lengths();
    void adapter_choice_data();
    void adapter_choice();
    void address_is_kept_once_found();
    void no_qualifying_adapter_looks_again();
    void system_adapter_list();
};

void TestDeviceIdentity::cleanup()
{
    // An empty function restores the machine's own adapter list.
    set_network_adapter_source({});
}

void TestDeviceIdentity::encrypted_address()
{
    QCOMPARE(encrypt_device_id(kAddress), kAddressSessionId);

    // Decrypting with AES-128, ECB and ZERO padding and the same literal key must reproduce the
    // address, so any change to the key or the cipher settings in encrypt_device_id breaks this
    // check.
    const QByteArray plain
        = QAESEncryption(QAESEncryption::AES_128, QAESEncryption::ECB, QAESEncryption::ZERO)
              .decrypt(QByteArray::fromBase64(kAddressSessionId.toLatin1()), "Qm7tVb2WnRx9dJc4",
                  QByteArray());
    // The 17-byte address is padded with 15 zeros to two blocks; decryption leaves the zeros in
    // place.
    QCOMPARE(plain, kAddress.toUtf8() + QByteArray(15, '\0'));
}

void TestDeviceIdentity::encrypted_lengths_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("length");
    // Base64 turns n bytes into 4 × ceil(n / 3) characters: one 16-byte block gives 24 and two
    // blocks (32 bytes) give 44, while empty text stays empty.
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("one block") << QStringLiteral("0123456789ABCDEF") << 24;
    QTest::newRow("adapter address") << QStringLiteral("AA:BB:CC:DD:EE:FF") << 44;
    // Two bytes per character in UTF-8: 16 characters make two blocks.
    QTest::newRow("non-ASCII") << QStringLiteral("\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4"
                                                 "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4")
                               << 44;
}

void TestDeviceIdentity::encrypted_lengths()
{
    QFETCH(QString, text);
    QFETCH(int, length);
    const QString value = encrypt_device_id(text);
    QCOMPARE(value.size(), length);
    // Decoding and re-encoding must return the same text, so the value is canonical Base64 and
    // nothing else.
    QVERIFY(value.isEmpty() || QByteArray::fromBase64(value.toLatin1()).toBase64() == value);
}

void TestDeviceIdentity::adapter_choice_data()
{
    QTest::addColumn<QList<KoNetworkAdapter>>("adapters");
    QTest::addColumn<QString>("expected");

    QTest::newRow("loopback listed first")
        << QList<KoNetworkAdapter> { { kLoopback, "00:00:00:00:00:00" }, { kActive, kAddress } }
        << kAddress;
    QTest::newRow("up but not running")
        << QList<KoNetworkAdapter> { { kUpNotRunning, "AA:AA:AA:AA:AA:AA" }, { kActive, kAddress } }
        << kAddress;
    QTest::newRow("running but not up") << QList<KoNetworkAdapter> {
        { QNetworkInterface::IsRunning, "AA:AA:AA:AA:AA:AA" }, { kActive, kAddress }
    } << kAddress;
    QTest::newRow("first of two active")
        << QList<KoNetworkAdapter> { { kActive, kAddress }, { kActive, "BB:BB:BB:BB:BB:BB" } }
        << kAddress;
    QTest::newRow("bare up and running") << QList<KoNetworkAdapter> {
        { QNetworkInterface::IsUp | QNetworkInterface::IsRunning, kAddress }
    } << kAddress;
    // The walk stops at the first qualifying adapter, even one without a hardware address.
    QTest::newRow("first active has no address") << QList<KoNetworkAdapter> {
        { kActive | QNetworkInterface::IsPointToPoint, QString() }, { kActive, kAddress }
    } << QString();
    QTest::newRow("none qualifies") << QList<KoNetworkAdapter> { { kLoopback, "00:00:00:00:00:00" },
        { kUpNotRunning, kAddress } }
                                    << QString();
    QTest::newRow("no adapters") << QList<KoNetworkAdapter>() << QString();
}

void TestDeviceIdentity::adapter_choice()
{
    QFETCH(QList<KoNetworkAdapter>, adapters);
    QFETCH(QString, expected);
    // The list is captured by value, so the source remains valid after this row's data goes away.
    set_network_adapter_source([adapters] { return adapters; });
    QCOMPARE(device_mac(), expected);
    // With no address found, the session id is encrypt_device_id of an empty string, which is
    // empty.
    QCOMPARE(session_id(), encrypt_device_id(expected));
}

void TestDeviceIdentity::address_is_kept_once_found()
{
    CountingSource source;
    source.adapters = { { kLoopback, "00:00:00:00:00:00" }, { kActive, kAddress } };
    source.install();

    QCOMPARE(session_id(), kAddressSessionId);
    QCOMPARE(session_id(), kAddressSessionId);
    // Two session_id calls read the source once: the first address found is kept.
    QCOMPARE(source.reads, 1);

    // A later change of adapters goes unnoticed.
    source.adapters = { { kActive, "BB:BB:BB:BB:BB:BB" } };
    QCOMPARE(device_mac(), kAddress);
    QCOMPARE(source.reads, 1);
}

void TestDeviceIdentity::no_qualifying_adapter_looks_again()
{
    CountingSource source;
    source.adapters = { { kLoopback, "00:00:00:00:00:00" } };
    source.install();

    // An empty result is not kept: session_id and device_mac each read the source, hence two
    // reads.
    QCOMPARE(session_id(), QString());
    QCOMPARE(device_mac(), QString());
    QCOMPARE(source.reads, 2);

    source.adapters.append({ kActive, kAddress });
    QCOMPARE(session_id(), kAddressSessionId);
    QCOMPARE(device_mac(), kAddress);
    // The third read finds the address; device_mac then uses the kept address without reading
    // again.
    QCOMPARE(source.reads, 3);
}

// Without a substitute the machine's own list is read, in the order Qt reports it.
void TestDeviceIdentity::system_adapter_list()
{
    QString expected;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    // Applies the same rule to the real interfaces: the first that is up, running and not a
    // loopback, whatever its address.
    for (const QNetworkInterface &interface : interfaces) {
        const Flags flags = interface.flags();
        if (flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning)
            && !flags.testFlag(QNetworkInterface::IsLoopBack)) {
            expected = interface.hardwareAddress();
            break;
        }
    }
    QCOMPARE(device_mac(), expected);
}

QTEST_GUILESS_MAIN(TestDeviceIdentity)
#include "tst_device_identity.moc"
