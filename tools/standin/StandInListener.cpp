#include "StandInListener.h"

#include "HttpExchange.h"
#include "kodata.pb.h"

#include <QFile>
#include <QSslSocket>

#include <cstdio>

StandInListener::StandInListener(const TlsIdentity &identity, const QString &scenario_path,
    const QString &log_path, QObject *parent)
    : QTcpServer(parent)
    , identity_(identity)
    , scenario_path_(scenario_path)
    , log_(log_path)
{ }

bool StandInListener::refresh_scenario(QString *error)
{
    if (scenario_path_.isEmpty())
        return true;
    QFile file(scenario_path_);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = scenario_path_ + QStringLiteral(": ") + file.errorString();
        return false;
    }
    const QByteArray text = file.readAll();
    if (scenario_loaded_ && text == scenario_text_)
        return true;
    if (!scenario_.parse(text, error))
        return false;
    scenario_text_ = text;
    scenario_loaded_ = true;
    return true;
}

void StandInListener::incomingConnection(qintptr descriptor)
{
    // The socket belongs to its exchange; it is never queued with addPendingConnection.
    auto *socket = new QSslSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // Answers go out at once instead of waiting for the peer's delayed acknowledgement.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setLocalCertificate(identity_.certificate);
    socket->setPrivateKey(identity_.key);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    new HttpExchange(
        socket, [this](const HttpRequest &request) { return answer(request); }, this);
    socket->startServerEncryption();
}

PlannedReply StandInListener::answer(const HttpRequest &request)
{
    kodata::KoRequest envelope;
    const bool decoded = envelope.ParseFromArray(request.body.constData(), request.body.size());
    log_.append(request.method, request.target, request.headers, request.body,
        decoded ? &envelope : nullptr);

    QString error;
    if (!refresh_scenario(&error)) {
        std::fprintf(stderr, "stand-in server: %s\n", qPrintable(error));
        PlannedReply reply;
        reply.status = 500;
        reply.headers.append(HttpHeader("Content-Type", "text/plain"));
        reply.body = "scenario error: " + error.toUtf8() + '\n';
        return reply;
    }
    return scenario_.plan(decoded ? &envelope : nullptr);
}
