#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

// The real Tonalis program run by a test, in folders of its own: configuration
// (XDG_CONFIG_HOME), temporary (TMPDIR) and application-data (APPDATA) folders, a working
// folder, a simulated desktop read from a scenario file (TONALIS_DESKTOP) whose journal goes to
// a file (TONALIS_DESKTOP_LOG), and a fake `node` first on PATH that records its working folder
// and arguments. The folders outlive restarts of the program.
class TonalisProcess {
public:
    TonalisProcess();
    ~TonalisProcess();
    TonalisProcess(const TonalisProcess &) = delete;
    TonalisProcess &operator=(const TonalisProcess &) = delete;

    // Starts the program against the API server at `api`. Without node, PATH holds no `node`.
    // `display` empty: offscreen; else the X display to run on.
    bool start(const QUrl &api, bool with_node = true, const QString &display = QString());
    // SIGKILL, and waits for the end.
    void kill();
    // Waits for the program to end by itself; false when it does not within the time.
    bool wait_for_exit(int timeout_ms);
    // The same, serving this thread's events meanwhile (a server of the test's own goes on).
    bool wait_for_exit_serving_events(int timeout_ms);
    bool running() const { return m_process.state() == QProcess::Running; }
    int exit_code() const { return m_process.exitCode(); }
    QProcess::ExitStatus exit_status() const { return m_process.exitStatus(); }
    qint64 pid() const { return m_process.processId(); }
    // What the program wrote on standard output and error so far.
    QByteArray output();

    // Replaces the simulated desktop's scenario; the program takes it in on its next query.
    bool set_desktop(const QJsonObject &scenario);
    // The desktop journal's lines so far.
    QList<QJsonObject> journal() const;

    QString config_dir() const { return path(QStringLiteral("config")); }
    QString temp_dir() const { return path(QStringLiteral("tmp")); }
    QString appdata_dir() const { return path(QStringLiteral("appdata")); }
    QString work_dir() const { return path(QStringLiteral("work")); }
    // tn.db where the program keeps it: below the configuration folder, named after the program.
    QString database() const { return config_dir() + QStringLiteral("/Tonalis/tn.db"); }
    // What the fake node recorded: its working folder, then its arguments; empty when it
    // never ran.
    QStringList node_record() const;

    // The program's path, from the build.
    static QString program();

private:
    QString path(const QString &name) const { return m_root.filePath(name); }

    QTemporaryDir m_root;
    QProcess m_process;
    QByteArray m_output;
};
