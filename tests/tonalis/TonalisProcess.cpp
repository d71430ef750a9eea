/*
 * Runs the program under test inside a temporary root that lasts as long as the object does. The
 * constructor lays out the folders, a fake node script and an empty desktop scenario. start()
 * points the program's environment at them, and the readers collect what the program and the fake
 * node left behind. Output builds up in m_output across output() and kill() calls, because each
 * readAll() drains the process buffer.
 */
#include "TonalisProcess.h"
#include "TestWaits.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

#include <signal.h>

TonalisProcess::TonalisProcess()
{
    for (const char *folder : { "config", "tmp", "appdata", "work", "bin", "no-node" })
        QDir(m_root.path()).mkpath(QString::fromLatin1(folder));
    // The script writes its working folder and then each argument, one per line, into node.txt,
    // which node_record() splits back apart.
    QFile node(path(QStringLiteral("bin/node")));
    if (node.open(QIODevice::WriteOnly)) {
        // Builtins only: it must work with nothing else on PATH.
        node.write(
            "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > \"" + path("node.txt").toUtf8() + "\"\n");
        node.close();
        // Owner-executable, so a program whose PATH holds only bin finds it as node.
        node.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The scenario file exists before the first start, empty until a test calls set_desktop().
    set_desktop(QJsonObject());
    // Standard error joins standard output, so output() returns both in the order written.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

TonalisProcess::~TonalisProcess()
{
    kill();
}

QString TonalisProcess::program()
{
    return QStringLiteral(KO_TONALIS_PROGRAM);
}

bool TonalisProcess::start(const QUrl &api, bool with_node, const QString &display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config_dir());
    environment.insert(QStringLiteral("TMPDIR"), temp_dir());
    environment.insert(QStringLiteral("APPDATA"), appdata_dir());
    environment.insert(QStringLiteral("KO_API_BASE_URL"), QString::fromUtf8(api.toEncoded()));
    environment.insert(QStringLiteral("TONALIS_DESKTOP"), path(QStringLiteral("desktop.json")));
    environment.insert(
        QStringLiteral("TONALIS_DESKTOP_LOG"), path(QStringLiteral("journal.jsonl")));
    // PATH is replaced, not extended: with no-node it names only an empty folder, so no node can
    // be found.
    environment.insert(QStringLiteral("PATH"),
        path(with_node ? QStringLiteral("bin") : QStringLiteral("no-node")));
    if (display.isEmpty()) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), display);
    }
    m_process.setProcessEnvironment(environment);
    m_process.setWorkingDirectory(work_dir());
    m_process.start(program(), QStringList());
    // False when the program has not started within the hang guard.
    return m_process.waitForStarted(kotest::hang_guard_ms);
}

void TonalisProcess::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
    m_process.waitForFinished(10000);
    // Collects the last bytes into m_output before a later start can reuse the process.
    output();
}

bool TonalisProcess::wait_for_exit(int timeout_ms)
{
    // Already stopped counts as exited at once; waitForFinished() alone returns false for a
    // process that is not running.
    return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeout_ms);
}

bool TonalisProcess::wait_for_exit_serving_events(int timeout_ms)
{
    // Polls the state while qWaitFor serves events, where waitForFinished() would block the
    // thread.
    return QTest::qWaitFor(
        [this] { return m_process.state() == QProcess::NotRunning; }, timeout_ms);
}

QByteArray TonalisProcess::output()
{
    m_output += m_process.readAll();
    return m_output;
}

bool TonalisProcess::set_desktop(const QJsonObject &scenario)
{
    QFile file(path(QStringLiteral("desktop.json")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(QJsonDocument(scenario).toJson(QJsonDocument::Compact));
    return true;
}

QList<QJsonObject> TonalisProcess::journal() const
{
    QList<QJsonObject> lines;
    QFile file(path(QStringLiteral("journal.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // Blank lines are skipped; a line that is not valid JSON yields an empty object.
        if (!line.trimmed().isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    }
    return lines;
}

QStringList TonalisProcess::node_record() const
{
    QFile file(path(QStringLiteral("node.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The first entry is the working folder and the rest are arguments; empty lines are dropped,
    // so an empty argument leaves no entry.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
