/*
 * Accepts TLS connections, gives each socket to an HttpExchange whose callback is answer, and
 * turns each request into a PlannedReply. answer logs the request, signals its command to every
 * exchange connected so far, rereads the scenario file and asks Scenario::plan. The file's text is
 * kept so an unchanged file is not parsed again, which lets the scenario's per-command counters
 * keep running across requests.
 */
#include "StandInListener.h"

#include "HttpExchange.h"
#include "kodata.pb.h"

#include <QFile>
#include <QSslSocket>

#include <cstdio>

StandInListener::StandInListener(const TlsIdentity &identity, const QString &scenario_path,
    const QString &log_path, QObject *parent)
    : QTcpServer(parent)
    , m_identity(identity)
    , m_scenario_path(scenario_path)
    , m_log(log_path)
{ }

bool StandInListener::refresh_scenario(QString *error)
{
    // Without a path the scenario stays empty, and plan answers every request with an empty 200.
    if (m_scenario_path.isEmpty())
        return true;
    QFile file(m_scenario_path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = m_scenario_path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    const QByteArray text = file.readAll();
    // The flag makes the first read parse even when the text matches the initially empty
    // m_scenario_text, so an empty file fails as "not an object".
    if (m_scenario_loaded && text == m_scenario_text)
        return true;
    // On failure the text is not stored, so the next request reads and tries the file again.
    if (!m_scenario.parse(text, error))
        return false;
    m_scenario_text = text;
    m_scenario_loaded = true;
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
    socket->setLocalCertificate(m_identity.certificate);
    socket->setPrivateKey(m_identity.key);
    // The server neither requests nor checks a client certificate.
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    auto *exchange = new HttpExchange(
        socket, [this](const HttpRequest &request) { return answer(request); }, this);
    connect(this, &StandInListener::command_arrived, exchange, &HttpExchange::release_held);
    // Started only after the exchange is attached, so the exchange is already in place when the
    // handshake begins.
    socket->startServerEncryption();
}

PlannedReply StandInListener::answer(const HttpRequest &request)
{
    // An empty body would parse as a KoRequest of command 0; a GET carries no request at all.
    kodata::KoRequest envelope;
    const bool decoded = !request.body.isEmpty()
        && envelope.ParseFromArray(request.body.constData(), request.body.size());
    m_log.append(request.method, request.target, request.headers, request.body,
        decoded ? &envelope : nullptr);
    // Emitted before the scenario is read, so held answers are released even when the scenario
    // turns out invalid.
    if (decoded)
        emit command_arrived(envelope.cmd());

    QString error;
    // A broken scenario answers with 500 and the reason in a text body, besides the message on
    // standard error.
    if (!refresh_scenario(&error)) {
        std::fprintf(stderr, "stand-in server: %s\n", qPrintable(error));
        PlannedReply reply;
        reply.status = 500;
        reply.headers.append(HttpHeader("Content-Type", "text/plain"));
        reply.body = "scenario error: " + error.toUtf8() + '\n';
        return reply;
    }
    return m_scenario.plan(decoded ? &envelope : nullptr);
}
