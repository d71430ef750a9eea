#pragma once

#include "TestWaits.h"

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// Runs the stand-in API server (tools/) for a test: on 127.0.0.1, on a free port or a given
// one, with a fresh self-signed certificate, a scenario and a request log in a temporary
// folder of its own. The scenario format is the server's (tools/README.md).
//
//   StandInServer server;
//   QVERIFY2(server.start(scenario), qPrintable(server.error()));
//   qputenv("KO_API_BASE_URL", server.base_url().toEncoded());
//
// The server follows set_scenario() from its next request on. The fixture keeps its port
// bound (without listening) for its whole life: while the server is stopped, connections
// to the port are refused instead of reaching another test's server, and a restart finds
// the port free. The server is stopped, and its folder removed, when the object goes; a test that
// crashes leaves no server behind either, because the server quits when its standard input closes.
class StandInServer {
public:
    StandInServer();
    ~StandInServer();
    StandInServer(const StandInServer &) = delete;
    StandInServer &operator=(const StandInServer &) = delete;

    // Starts the server and waits until it listens. Port 0 takes a free port, except after an
    // earlier start, when the same port is taken again (a client's base URL stays valid).
    // A port given is reserved from then on instead.
    bool start(const QJsonObject &scenario = QJsonObject(), quint16 port = 0);
    // Stops the server; true when it ended cleanly (exit code 0).
    bool stop();
    bool is_running() const;

    bool set_scenario(const QJsonObject &scenario);

    quint16 port() const { return m_port; }
    // "https://127.0.0.1:PORT/api": the value for KO_API_BASE_URL.
    QUrl base_url() const;
    QString error() const { return m_error; }
    // What the server wrote to its standard error so far (scenario errors and the like).
    QString diagnostics();

    // Every request logged so far, one JSON object each (see tools/README.md).
    QList<QJsonObject> requests() const;
    // The requests logged since the last call.
    QList<QJsonObject> take_requests();
    // Runs the event loop until `count` requests arrived since the last take_requests(),
    // or the time is up; true when they did.
    bool wait_for_requests(int count, int timeout_ms = kotest::hang_guard_ms);

    // The value of a header of a logged request (the first of that name, exact spelling),
    // or a null string when it is missing.
    static QString header(const QJsonObject &request, const QString &name);

    // The path of the server's program, from the build.
    static QString program();

private:
    bool fail(const QString &message);
    bool reserve_port(quint16 port);

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QTcpSocket m_reservation; // bound, never listening: holds the port between servers
    quint16 m_port = 0;
    int m_taken = 0;
    QString m_error;
    QString m_diagnostics;
};
