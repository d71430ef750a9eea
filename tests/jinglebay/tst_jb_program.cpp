// The Jinglebay program as a process, offscreen: first start, a second start whatever its runtime
// folder, a start after the first instance was killed, two starts at once, and the termination
// signals. Each start gets its own APPDATA, working folder and fake `node` (first on PATH,
// logging its folder and arguments, and running on like the real one); the starts of one test
// share an instance scope of their own (JINGLEBAY_INSTANCE), so that neither a Jinglebay of the
// user's nor another test's meets them, and the user's other folders.
#include "AbstractSocketNames.h"
#include "RealPartRequired.h"
#include "SingleInstanceLock.h"
#include "TestWaits.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>

#include <csignal>
#include <sys/types.h>

namespace {

// The runtime folder a start is given.
enum class Runtime {
    shared, // the one of the test's starts
    unset, // no XDG_RUNTIME_DIR at all
    other, // a folder of the start's own
    read_only, // the shared one, on a read-only mount (a mount namespace of its own)
};

class Starts {
public:
    Starts()
    {
        QVERIFY(m_root.isValid());
        // Qt wants the runtime folder private; QTemporaryDir makes it so.
        QVERIFY(m_runtime.isValid());
        QVERIFY(m_other_runtime.isValid());
    }

    ~Starts()
    {
        for (auto &process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                // A kill in the middle of the audio library's start-up can leave a lock that
                // the sound system shares between all processes of the user held for good,
                // and every later start would hang on it.
                (void)QTest::qWaitFor([&] { return started_up(process.get()); }, 30000);
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    // Starts the program as `label`, with APPDATA spelled `variable` and the runtime folder
    // given.
    QProcess *start(const QString &label, const QString &variable = QStringLiteral("APPDATA"),
        Runtime runtime = Runtime::shared)
    {
        QDir root(m_root.path());
        root.mkpath(label + QStringLiteral("/bin"));
        root.mkpath(label + QStringLiteral("/appdata"));
        root.mkpath(label + QStringLiteral("/work"));

        const QString node = root.filePath(label + QStringLiteral("/bin/node"));
        QFile script(node);
        if (!script.open(QIODevice::WriteOnly))
            return nullptr;
        // It runs on, as the real runtime does, until the test's folder goes.
        const QByteArray log = node_log_path(label).toUtf8();
        script.write("#!/bin/sh\nprintf '%s|%s\\n' \"$(pwd -P)\" \"$*\" >> '" + log
            + "'\necho $$ > '" + log + ".pid'\nwhile [ -e '" + log + "' ]; do sleep 1; done\n");
        script.close();
        script.setPermissions(
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString &key : environment.keys()) {
            if (key.compare(QLatin1String("APPDATA"), Qt::CaseInsensitive) == 0)
                environment.remove(key);
        }
        environment.insert(variable, appdata(label));
        environment.insert(QStringLiteral("PATH"),
            root.filePath(label + QStringLiteral("/bin:")) + environment.value("PATH"));
        environment.insert(QStringLiteral("JINGLEBAY_INSTANCE"), instance_scope());
        if (runtime == Runtime::unset)
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        else
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                runtime == Runtime::other ? m_other_runtime.path() : m_runtime.path());
        environment.insert(QStringLiteral("TMPDIR"), user_folder(QStringLiteral("tmp")));
        QDir().mkpath(user_folder(QStringLiteral("tmp")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), user_folder(QStringLiteral("cache")));
        environment.insert(
            QStringLiteral("XDG_CONFIG_HOME"), user_folder(QStringLiteral("config")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The program's first request, sent once its window and audio player are made, ends
        // here: a connection means its start-up is over.
        auto api = std::make_unique<QTcpServer>();
        if (!api->listen(QHostAddress::LocalHost))
            return nullptr;
        QObject::connect(api.get(), &QTcpServer::newConnection, api.get(), [server = api.get()] {
            while (QTcpSocket *socket = server->nextPendingConnection()) {
                server->setProperty("connections", server->property("connections").toInt() + 1);
                socket->abort();
                socket->deleteLater();
            }
        });
        environment.insert(QStringLiteral("KO_API_BASE_URL"),
            QStringLiteral("https://127.0.0.1:%1/api").arg(api->serverPort()));

        auto process = std::make_unique<QProcess>();
        process->setProgram(QStringLiteral(KO_JINGLEBAY_PROGRAM));
        if (runtime == Runtime::read_only) {
            process->setProgram(QStringLiteral("unshare"));
            process->setArguments(
                { QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                    QStringLiteral("mount --bind -o ro \"$1\" \"$1\" && exec \"$2\""),
                    QStringLiteral("sh"), m_runtime.path(), QStringLiteral(KO_JINGLEBAY_PROGRAM) });
        }
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(work(label));
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start();
        if (!process->waitForStarted(10000))
            return nullptr;
        m_api[process.get()] = std::move(api);
        m_processes.push_back(std::move(process));
        return m_processes.back().get();
    }

    // Whether the start has made its window and audio player and sent its first request.
    bool started_up(QProcess *process) const
    {
        const auto api = m_api.find(process);
        return api != m_api.end() && api->second->property("connections").toInt() > 0;
    }

    QString appdata(const QString &label) const
    {
        return QDir(m_root.path()).filePath(label + QStringLiteral("/appdata"));
    }
    QString work(const QString &label) const
    {
        return QDir(m_root.path()).filePath(label + QStringLiteral("/work"));
    }
    QString database(const QString &label) const
    {
        return appdata(label) + QStringLiteral("/koanchor/cache.db");
    }
    QString node_log_path(const QString &label) const
    {
        return QDir(m_root.path()).filePath(label + QStringLiteral("/node.log"));
    }
    // One line per start of the fake node: "<working folder>|<arguments>".
    QStringList node_log(const QString &label) const
    {
        QFile log(node_log_path(label));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString expected_node_line(const QString &label) const
    {
        return QDir(work(label)).canonicalPath() + QStringLiteral("|start.js");
    }
    // Whether the fake node of a start still runs.
    bool node_running(const QString &label) const
    {
        QFile pid(node_log_path(label) + QStringLiteral(".pid"));
        return pid.open(QIODevice::ReadOnly)
            && ::kill(static_cast<pid_t>(pid.readAll().trimmed().toLongLong()), 0) == 0;
    }
    QString instance_scope() const { return m_root.path(); }
    // Whether some process holds the one-instance name of the test's starts.
    bool instance_name_bound() const
    {
        return abstract_socket_bound(ko::platform::SingleInstanceLock::name_for(
            QStringLiteral("tonecrate_anchor"), instance_scope()));
    }
    // A folder of the user's below the test's own home ("cache", "config").
    QString user_folder(const QString &name) const
    {
        return QDir(m_root.path()).filePath(QStringLiteral("home/") + name);
    }

private:
    QTemporaryDir m_root;
    QTemporaryDir m_runtime;
    QTemporaryDir m_other_runtime;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    std::map<QProcess *, std::unique_ptr<QTcpServer>> m_api;
};

// Waits until a start of the program has passed the single-instance test, started node and
// finished its start-up, and is still running.
bool runs(const Starts &starts, QProcess *process, const QString &label)
{
    const auto done
        = [&] { return !starts.node_log(label).isEmpty() && starts.started_up(process); };
    (void)QTest::qWaitFor([&] { return done() || process->state() != QProcess::Running; }, 30000);
    return process->state() == QProcess::Running && done();
}

} // namespace

Q_DECLARE_METATYPE(Runtime)

class tst_jb_program : public QObject {
    Q_OBJECT

private slots:
    void first_start_data();
    void first_start();
    void second_start_data();
    void second_start();
    void start_after_kill();
    void two_starts_at_once();
    void signal_quits_through_the_event_loop_data();
    void signal_quits_through_the_event_loop();
};

void tst_jb_program::first_start_data()
{
    QTest::addColumn<QString>("variable");
    QTest::newRow("APPDATA") << QStringLiteral("APPDATA");
    QTest::newRow("appdata") << QStringLiteral("appdata");
}

void tst_jb_program::first_start()
{
    QFETCH(QString, variable);
    Starts starts;
    QProcess *first = starts.start(QStringLiteral("first"), variable);
    QVERIFY(first);
    QVERIFY(runs(starts, first, QStringLiteral("first")));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(starts.database(QStringLiteral("first"))), 10000);
    QCOMPARE(starts.node_log(QStringLiteral("first")),
        QStringList { starts.expected_node_line(QStringLiteral("first")) });
    QCOMPARE(first->state(), QProcess::Running);
}

// A second start ends at once whatever its environment says about runtime folders: one started
// from a desktop session and one from a terminal without XDG_RUNTIME_DIR, or with a folder that
// cannot be written, meet all the same.
void tst_jb_program::second_start_data()
{
    QTest::addColumn<Runtime>("first_runtime");
    QTest::addColumn<Runtime>("second_runtime");
    QTest::newRow("same runtime folder") << Runtime::shared << Runtime::shared;
    QTest::newRow("second without runtime folder") << Runtime::shared << Runtime::unset;
    QTest::newRow("first without runtime folder") << Runtime::unset << Runtime::shared;
    QTest::newRow("another runtime folder") << Runtime::shared << Runtime::other;
    QTest::newRow("second's runtime folder read-only") << Runtime::shared << Runtime::read_only;
    QTest::newRow("both on a read-only runtime folder") << Runtime::read_only << Runtime::read_only;
}

void tst_jb_program::second_start()
{
    QFETCH(Runtime, first_runtime);
    QFETCH(Runtime, second_runtime);
    if (first_runtime == Runtime::read_only || second_runtime == Runtime::read_only) {
        QProcess probe;
        probe.start(QStringLiteral("unshare"),
            { QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                QStringLiteral("mount --bind -o ro / /mnt") });
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit
            || probe.exitCode() != 0)
            KO_REAL_PART_MISSING(
                QStringLiteral("no read-only mount in a mount namespace (unshare)"));
    }
    Starts starts;
    QProcess *first
        = starts.start(QStringLiteral("first"), QStringLiteral("APPDATA"), first_runtime);
    QVERIFY(first);
    QVERIFY(runs(starts, first, QStringLiteral("first")));

    // How fast it ends is a matter for bench/; here only that it ends by itself.
    QProcess *second
        = starts.start(QStringLiteral("second"), QStringLiteral("APPDATA"), second_runtime);
    QVERIFY(second);
    QVERIFY2(second->waitForFinished(kotest::hang_guard_ms), "a second start keeps running");
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);

    // Neither node nor the store was touched by the second start.
    QVERIFY(starts.node_log(QStringLiteral("second")).isEmpty());
    QVERIFY(!QFile::exists(starts.appdata(QStringLiteral("second")) + "/koanchor"));
    // And the first goes on as it was.
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(starts.node_log(QStringLiteral("first")).size(), 1);
}

// A killed instance holds nothing: the next start runs at once, although the node the killed
// one started runs on.
void tst_jb_program::start_after_kill()
{
    Starts starts;
    QProcess *first = starts.start(QStringLiteral("first"));
    QVERIFY(first);
    QVERIFY(runs(starts, first, QStringLiteral("first")));
    QVERIFY(starts.instance_name_bound());
    first->kill(); // SIGKILL: no clean-up at all
    QVERIFY(first->waitForFinished(10000));
    QVERIFY(starts.node_running(QStringLiteral("first")));

    QProcess *next = starts.start(QStringLiteral("next"));
    QVERIFY(next);
    QVERIFY(runs(starts, next, QStringLiteral("next")));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(starts.database(QStringLiteral("next"))), 10000);

    // And the new holder keeps later starts out again.
    QProcess *later = starts.start(QStringLiteral("later"));
    QVERIFY(later);
    QVERIFY(later->waitForFinished(30000));
    QCOMPARE(later->exitCode(), 0);
    QVERIFY(starts.node_log(QStringLiteral("later")).isEmpty());
}

void tst_jb_program::two_starts_at_once()
{
    for (int round = 0; round < 3; ++round) {
        Starts starts;
        QProcess *a = starts.start(QStringLiteral("a"));
        QProcess *b = starts.start(QStringLiteral("b"));
        QVERIFY(a && b);
        QTRY_VERIFY_WITH_TIMEOUT(
            a->state() == QProcess::NotRunning || b->state() == QProcess::NotRunning, 30000);
        QProcess *ended = a->state() == QProcess::NotRunning ? a : b;
        QProcess *running = ended == a ? b : a;
        const QString ended_label = ended == a ? QStringLiteral("a") : QStringLiteral("b");
        const QString running_label = ended == a ? QStringLiteral("b") : QStringLiteral("a");

        QCOMPARE(ended->exitStatus(), QProcess::NormalExit);
        QCOMPARE(ended->exitCode(), 0);
        QVERIFY(starts.node_log(ended_label).isEmpty());
        QVERIFY(runs(starts, running, running_label));
        QCOMPARE(starts.node_log(running_label),
            QStringList { starts.expected_node_line(running_label) });
    }
}

void tst_jb_program::signal_quits_through_the_event_loop_data()
{
    QTest::addColumn<int>("signal_number");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// A signal ends the program the way its quit entry does: the event loop returns and what the
// program holds is let go (its one-instance name goes). Standard output is a pipe here:
// what the program prints arrives when printed, not when it ends.
void tst_jb_program::signal_quits_through_the_event_loop()
{
    QFETCH(int, signal_number);
    Starts starts;
    // A store that cannot be opened makes the program print an "error:" line at start.
    QVERIFY(QDir().mkpath(starts.database(QStringLiteral("first"))));
    QProcess *first = starts.start(QStringLiteral("first"));
    QVERIFY(first);
    QVERIFY(runs(starts, first, QStringLiteral("first")));
    QVERIFY(starts.instance_name_bound());

    QByteArray printed;
    QTRY_VERIFY_WITH_TIMEOUT((printed += first->readAllStandardOutput()).contains("error:"), 15000);

    QVERIFY(::kill(static_cast<pid_t>(first->processId()), signal_number) == 0);
    QVERIFY(first->waitForFinished(30000));
    QCOMPARE(first->exitStatus(), QProcess::NormalExit);
    QCOMPARE(first->exitCode(), 128 + signal_number);
    QVERIFY(!starts.instance_name_bound());
}

QTEST_GUILESS_MAIN(tst_jb_program)
#include "tst_jb_program.moc"
