#include "StandInServer.h"
#include "TestWaits.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTest>

namespace {

constexpr int kStartTimeoutMs = kotest::hang_guard_ms;

} // namespace

StandInServer::StandInServer() = default;

StandInServer::~StandInServer()
{
    stop();
}

QString StandInServer::program()
{
    return QStringLiteral(KO_STANDIN_SERVER_PROGRAM);
}

bool StandInServer::fail(const QString &message)
{
    m_error = message;
    return false;
}

bool StandInServer::start(const QJsonObject &scenario, quint16 port)
{
    if (is_running())
        return fail(QStringLiteral("the stand-in server is already running"));
    if (!m_dir.isValid())
        return fail(QStringLiteral("no temporary folder: ") + m_dir.errorString());
    if (!set_scenario(scenario))
        return false;
    // A port of 0 asks for m_port, the port a previous start settled on, so a restarted server can
    // come back on the same port.
    if (!reserve_port(port == 0 ? m_port : port))
        return false;
    // From here on, port is the one actually bound, which may differ from the one asked for.
    port = m_reservation.localPort();

    m_process = std::make_unique<QProcess>();
    m_process->start(program(),
        { QStringLiteral("--port"), QString::number(port), QStringLiteral("--scenario"),
            m_dir.filePath(QStringLiteral("scenario.json")), QStringLiteral("--log"),
            m_dir.filePath(QStringLiteral("requests.jsonl")), QStringLiteral("--quit-on-eof") });
    if (!m_process->waitForStarted(kStartTimeoutMs))
        return fail(program() + QStringLiteral(": ") + m_process->errorString());

    // The first line on standard output is the base URL, printed once the port is open.
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!m_process->canReadLine()) {
        if (m_process->state() != QProcess::Running || deadline.hasExpired()
            || !m_process->waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            // stderr is collected into diagnostics before the process object is destroyed, so the
            // failure message keeps it.
            if (m_process->state() == QProcess::Running)
                m_process->kill();
            m_process->waitForFinished();
            const QString message
                = QStringLiteral("the stand-in server did not start: ") + diagnostics();
            m_process.reset();
            return fail(message);
        }
    }
    // The port is taken from the printed URL, so base_url follows whatever port the server really
    // used.
    const QUrl url(QString::fromUtf8(m_process->readLine().trimmed()));
    m_port = static_cast<quint16>(url.port());
    return true;
}

bool StandInServer::reserve_port(quint16 port)
{
    // An existing binding is kept when it already matches, or when any port will do.
    if (m_reservation.state() == QAbstractSocket::BoundState
        && (port == 0 || port == m_reservation.localPort()))
        return true;
    // abort drops the old binding first, so the new bind does not compete with it.
    m_reservation.abort();
    // Both this socket and the server's allow address reuse, so the server may bind the
    // port as well; a socket that only binds keeps it from every automatic port choice.
    if (!m_reservation.bind(QHostAddress::LocalHost, port, QAbstractSocket::ReuseAddressHint))
        return fail(QStringLiteral("cannot reserve port %1: %2")
                        .arg(port)
                        .arg(m_reservation.errorString()));
    return true;
}

bool StandInServer::stop()
{
    if (!m_process)
        return true;
    // End of standard input is the server's cue to quit cleanly.
    m_process->closeWriteChannel();
    // Closing stdin is the server's cue to quit cleanly. If it does not exit within the timeout,
    // it is killed.
    if (!m_process->waitForFinished(kStartTimeoutMs)) {
        m_process->kill();
        m_process->waitForFinished();
    }
    diagnostics();
    // A killed server ends with CrashExit, so it is never reported as clean.
    const bool clean
        = m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
    if (!clean)
        m_error = QStringLiteral("the stand-in server ended with code %1: %2")
                      .arg(m_process->exitCode())
                      .arg(m_diagnostics);
    m_process.reset();
    return clean;
}

bool StandInServer::is_running() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

bool StandInServer::set_scenario(const QJsonObject &scenario)
{
    // Written whole and renamed into place: the server never reads half a file.
    QSaveFile file(m_dir.filePath(QStringLiteral("scenario.json")));
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    file.write(QJsonDocument(scenario).toJson());
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

QUrl StandInServer::base_url() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1/api").arg(m_port));
}

QString StandInServer::diagnostics()
{
    // stderr keeps accumulating across calls, so the text covers the whole run.
    if (m_process)
        m_diagnostics += QString::fromLocal8Bit(m_process->readAllStandardError());
    return m_diagnostics;
}

QList<QJsonObject> StandInServer::requests() const
{
    QList<QJsonObject> list;
    QFile file(m_dir.filePath(QStringLiteral("requests.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return list;
    // A line still being written has no newline yet; it is read next time.
    const QList<QByteArray> lines = file.readAll().split('\n');
    // split leaves the unfinished or empty text after the last newline as the final element, which
    // is skipped: "a\nb\n" gives two requests. A line that is not valid JSON becomes an empty
    // object.
    for (int i = 0; i + 1 < lines.size(); ++i)
        list.append(QJsonDocument::fromJson(lines.at(i)).object());
    return list;
}

QList<QJsonObject> StandInServer::take_requests()
{
    const QList<QJsonObject> all = requests();
    // m_taken marks how many log lines have been handed out. mid returns only the ones after it,
    // then the mark moves to the end.
    const QList<QJsonObject> fresh = all.mid(m_taken);
    m_taken = all.size();
    return fresh;
}

bool StandInServer::wait_for_requests(int count, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    // Requests already taken do not count, so waiting for 1 means one request beyond the last
    // take_requests.
    while (requests().size() - m_taken < count) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

QString StandInServer::header(const QJsonObject &request, const QString &name)
{
    // Headers are an array of [name, value] pairs. The first pair whose name matches exactly, case
    // included, wins, and a missing header gives an empty string.
    for (const QJsonValue &pair : request.value(QLatin1String("headers")).toArray())
        if (pair.toArray().at(0).toString() == name)
            return pair.toArray().at(1).toString();
    return QString();
}
