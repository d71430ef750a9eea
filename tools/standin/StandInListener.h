#pragma once

#include "RequestLog.h"
#include "Scenario.h"
#include "TlsIdentity.h"

#include <QTcpServer>

struct HttpRequest;

// Accepts TLS connections on 127.0.0.1 and answers every request from the scenario file,
// which it reads again whenever its content changed, so a test may switch answers while the
// server runs.
class StandInListener : public QTcpServer {
    Q_OBJECT
public:
    StandInListener(const TlsIdentity &identity, const QString &scenario_path,
        const QString &log_path, QObject *parent = nullptr);

    // Reads the scenario file when it changed; false (with the reason) when it is invalid.
    bool refresh_scenario(QString *error);

signals:
    // A request of this command arrived; answers held for it may go.
    void command_arrived(int command);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    PlannedReply answer(const HttpRequest &request);

    TlsIdentity m_identity;
    QString m_scenario_path;
    QByteArray m_scenario_text;
    bool m_scenario_loaded = false;
    Scenario m_scenario;
    RequestLog m_log;
};
