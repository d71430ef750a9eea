/*
 * Builds a TlsIdentity from PEM files, either named by the caller or freshly made by running the
 * openssl command-line tool into a temporary folder. Both ways end in load_tls_identity, which
 * reports any failure through the error string.
 */
#include "TlsIdentity.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

QByteArray read_file(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = path + QStringLiteral(": ") + file.errorString();
        // An empty array signals failure to the caller.
        return {};
    }
    return file.readAll();
}

} // namespace

bool load_tls_identity(
    const QString &certificate_path, const QString &key_path, TlsIdentity *identity, QString *error)
{
    const QByteArray certificate = read_file(certificate_path, error);
    if (certificate.isEmpty())
        return false;
    const QByteArray key = read_file(key_path, error);
    if (key.isEmpty())
        return false;
    identity->certificate = QSslCertificate(certificate, QSsl::Pem);
    // QSslKey needs the algorithm up front, so EC is tried first and RSA only when that yields a
    // null key.
    identity->key = QSslKey(key, QSsl::Ec, QSsl::Pem);
    if (identity->key.isNull())
        identity->key = QSslKey(key, QSsl::Rsa, QSsl::Pem);
    if (identity->certificate.isNull() || identity->key.isNull()) {
        *error = QStringLiteral("not a PEM certificate and key: ") + certificate_path
            + QStringLiteral(", ") + key_path;
        return false;
    }
    return true;
}

bool make_tls_identity(TlsIdentity *identity, QString *error)
{
    // QTemporaryDir removes the folder and both PEM files when it goes out of scope at return.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        *error = QStringLiteral("no temporary folder: ") + dir.errorString();
        return false;
    }
    const QString certificate = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    // Merged channels put openssl's error output into the readAll used in the failure message.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // An EC key takes milliseconds where RSA takes a noticeable fraction of a second.
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-nodes"),
            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
            QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
            QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-newkey"),
            QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-keyout"), key,
            QStringLiteral("-out"), certificate });
    // Waits at most 30 seconds; a program that fails to start also ends up here, with errorString
    // saying why.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl failed: ") + openssl.errorString() + QLatin1Char(' ')
            + QString::fromLocal8Bit(openssl.readAll());
        return false;
    }
    // Loaded while the temporary folder still exists, keeping the identity in memory only.
    return load_tls_identity(certificate, key, identity, error);
}
