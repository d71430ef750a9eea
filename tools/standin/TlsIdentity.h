#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// The certificate and private key the stand-in server presents.
struct TlsIdentity {
    QSslCertificate certificate;
    QSslKey key;
};

// Reads a PEM certificate and its PEM private key (EC or RSA).
bool load_tls_identity(const QString &certificate_path, const QString &key_path,
    TlsIdentity *identity, QString *error);

// Makes a fresh self-signed certificate for 127.0.0.1 with the openssl tool. The files exist
// only while it runs: the identity lives in memory and nothing is left on disk.
bool make_tls_identity(TlsIdentity *identity, QString *error);
