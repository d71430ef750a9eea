/*
 * Derives the Session-Id header value. device_mac() caches the first up, running, non-loopback
 * adapter address, and encrypt_device_id() turns that text into Base64 AES ciphertext.
 * set_network_adapter_source() clears the cache, since a cached address would otherwise hide the
 * new source.
 */
#include "KoDeviceIdentity.h"

#include "QAESEncryption.h"

namespace {

// The key the server decrypts Session-Id values with.
constexpr char kSessionKey[] = "Qm7tVb2WnRx9dJc4";

// Filled once, on the GUI thread, before any other thread sends a request.
QString device_mac_cache;
// Empty means the system's adapters are read; tests set it through set_network_adapter_source().
KoNetworkAdapterSource adapter_source;

QList<KoNetworkAdapter> system_adapters()
{
    QList<KoNetworkAdapter> adapters;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces)
        adapters.append({ interface.flags(), interface.hardwareAddress() });
    return adapters;
}

} // namespace

void set_network_adapter_source(KoNetworkAdapterSource source)
{
    adapter_source = std::move(source);
    device_mac_cache.clear();
}

QString device_mac()
{
    // Only a found address is cached, so while none qualifies, each call lists the adapters again.
    if (!device_mac_cache.isEmpty())
        return device_mac_cache;
    const QList<KoNetworkAdapter> adapters = adapter_source ? adapter_source() : system_adapters();
    for (const KoNetworkAdapter &adapter : adapters) {
        if (adapter.flags.testFlag(QNetworkInterface::IsUp)
            && adapter.flags.testFlag(QNetworkInterface::IsRunning)
            && !adapter.flags.testFlag(QNetworkInterface::IsLoopBack)) {
            device_mac_cache = adapter.hardwareAddress;
            break;
        }
    }
    return device_mac_cache;
}

QString encrypt_device_id(const QString &text)
{
    // Zero padding fills the last block, and the empty IV goes unused under ECB.
    QAESEncryption aes(QAESEncryption::AES_128, QAESEncryption::ECB, QAESEncryption::ZERO);
    const QByteArray cipherText
        = aes.encrypt(text.toUtf8(), QByteArray(kSessionKey, sizeof kSessionKey - 1), QByteArray());
    // Base64 output is ASCII, so the Latin-1 conversion keeps every character.
    return QString::fromLatin1(cipherText.toBase64());
}

QString session_id()
{
    return encrypt_device_id(device_mac());
}
