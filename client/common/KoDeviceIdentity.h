#pragma once

#include <QList>
#include <QNetworkInterface>
#include <QString>

#include <functional>

// The value of the "Session-Id" request header: encrypt_device_id(device_mac()), computed
// afresh for every request; only the address is cached.
QString session_id();

// The hardware address of the first network adapter that is up, running and not loopback,
// in the order the system lists them. Once found it is kept for the life of the process;
// while no adapter qualifies the result is empty and the next call looks again.
QString device_mac();

// Base64 of the AES-128-ECB, zero-padded encryption of the text's UTF-8 bytes under the
// session key. An empty text gives an empty value.
QString encrypt_device_id(const QString &text);

// What device_mac() reads of one network adapter.
struct KoNetworkAdapter {
    QNetworkInterface::InterfaceFlags flags;
    QString hardwareAddress;
};
using KoNetworkAdapterSource = std::function<QList<KoNetworkAdapter>()>;

// Makes device_mac() read its adapters from source instead of the system, and forgets the
// cached address; an empty source goes back to the system's list. For tests, which must
// choose adapters without touching the machine's interfaces.
void set_network_adapter_source(KoNetworkAdapterSource source);
