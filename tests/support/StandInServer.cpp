#include "StandInServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTest>

namespace {

constexpr int kStartTimeoutMs = 15000;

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
    error_ = message;
    return false;
}

bool StandInServer::start(const QJsonObject &scenario, quint16 port)
{
    if (is_running())
        return fail(QStringLiteral("the stand-in server is already running"));
    if (!dir_.isValid())
        return fail(QStringLiteral("no temporary folder: ") + dir_.errorString());
    if (!set_scenario(scenario))
        return false;
    if (port == 0)
        port = port_;

    process_ = std::make_unique<QProcess>();
    process_->start(program(),
        { QStringLiteral("--port"), QString::number(port), QStringLiteral("--scenario"),
            dir_.filePath(QStringLiteral("scenario.json")), QStringLiteral("--log"),
            dir_.filePath(QStringLiteral("requests.jsonl")), QStringLiteral("--quit-on-eof") });
    if (!process_->waitForStarted(kStartTimeoutMs))
        return fail(program() + QStringLiteral(": ") + process_->errorString());

    // The first line on standard output is the base URL, printed once the port is open.
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!process_->canReadLine()) {
        if (process_->state() != QProcess::Running || deadline.hasExpired()
            || !process_->waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            if (process_->state() == QProcess::Running)
                process_->kill();
            process_->waitForFinished();
            const QString message
                = QStringLiteral("the stand-in server did not start: ") + diagnostics();
            process_.reset();
            return fail(message);
        }
    }
    const QUrl url(QString::fromUtf8(process_->readLine().trimmed()));
    port_ = static_cast<quint16>(url.port());
    return true;
}

bool StandInServer::stop()
{
    if (!process_)
        return true;
    // End of standard input is the server's cue to quit cleanly.
    process_->closeWriteChannel();
    if (!process_->waitForFinished(kStartTimeoutMs)) {
        process_->kill();
        process_->waitForFinished();
    }
    diagnostics();
    const bool clean = process_->exitStatus() == QProcess::NormalExit && process_->exitCode() == 0;
    if (!clean)
        error_ = QStringLiteral("the stand-in server ended with code %1: %2")
                     .arg(process_->exitCode())
                     .arg(diagnostics_);
    process_.reset();
    return clean;
}

bool StandInServer::is_running() const
{
    return process_ && process_->state() != QProcess::NotRunning;
}

bool StandInServer::set_scenario(const QJsonObject &scenario)
{
    // Written whole and renamed into place: the server never reads half a file.
    QSaveFile file(dir_.filePath(QStringLiteral("scenario.json")));
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    file.write(QJsonDocument(scenario).toJson());
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

QUrl StandInServer::base_url() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1/api").arg(port_));
}

QString StandInServer::diagnostics()
{
    if (process_)
        diagnostics_ += QString::fromLocal8Bit(process_->readAllStandardError());
    return diagnostics_;
}

QList<QJsonObject> StandInServer::requests() const
{
    QList<QJsonObject> list;
    QFile file(dir_.filePath(QStringLiteral("requests.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return list;
    // A line still being written has no newline yet; it is read next time.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = 0; i + 1 < lines.size(); ++i)
        list.append(QJsonDocument::fromJson(lines.at(i)).object());
    return list;
}

QList<QJsonObject> StandInServer::take_requests()
{
    const QList<QJsonObject> all = requests();
    const QList<QJsonObject> fresh = all.mid(taken_);
    taken_ = all.size();
    return fresh;
}

bool StandInServer::wait_for_requests(int count, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (requests().size() - taken_ < count) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

QString StandInServer::header(const QJsonObject &request, const QString &name)
{
    for (const QJsonValue &pair : request.value(QLatin1String("headers")).toArray())
        if (pair.toArray().at(0).toString() == name)
            return pair.toArray().at(1).toString();
    return QString();
}
