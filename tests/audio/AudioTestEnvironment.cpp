/*
 * Builds sound devices for audio tests that need no sound card. One path is a standalone ALSA
 * configuration of null devices; the other is a private PulseAudio daemon with null sinks, each
 * living in a temporary folder that becomes the process's HOME and XDG_RUNTIME_DIR. Every helper
 * process (pulseaudio, the pacat streams of silence, the parec recorders) is started under setpriv
 * and driven through pactl. PulseTestServer::start must succeed before the fault methods or
 * recording mean anything, and stop() is the shared teardown that kills recorders and keepers
 * before the daemon. The environment variables are set by the constructors and start(), so they
 * only reach audio code that reads them afterwards.
 */
#include "AudioTestEnvironment.h"
#include "TestWaits.h"

#include "KoLocalDb.h"
#include "QAnchorSigBus.h"
#include "QEffectPlayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <signal.h>

namespace audiotest {
namespace {

// The sound server and its helpers die with the test process, also when the test is killed on
// its time limit: otherwise they would keep playing silence, and taking CPU, after it.
void start_tied(QProcess &process, const QString &program, const QStringList &arguments)
{
    // setpriv asks the kernel to send SIGKILL to the child when its parent dies; the program and
    // its arguments follow "--", so none of them is read as a setpriv option.
    process.start(QStringLiteral("setpriv"),
        QStringList {
            QStringLiteral("--pdeathsig"), QStringLiteral("KILL"), QStringLiteral("--"), program }
            + arguments);
}

bool write_file(const QString &path, const QByteArray &text)
{
    QFile file(path);
    // A short write counts as failure, not only a failed open.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// The process's own home and runtime folders, inside dir.
bool use_private_folders(const QTemporaryDir &dir)
{
    // The runtime folder is made owner-only; if either step fails, the function returns false
    // before any environment variable is changed.
    const QString runtime = dir.filePath(QStringLiteral("run"));
    if (!QDir().mkpath(runtime)
        || !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return false;
    // Both variables are process-wide, so every client in this process, and every child started
    // after this, looks inside dir.
    qputenv("HOME", QFile::encodeName(dir.path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    return true;
}

} // namespace

AlsaNullDevices::AlsaNullDevices(const QVector<Pcm> &extra)
{
    // When the folders cannot be made, m_valid stays false and ALSA_CONFIG_PATH is left as it was.
    if (!m_dir.isValid() || !use_private_folders(m_dir))
        return;
    // Standalone, without the system's configuration: no sound-server plugin is probed.
    QByteArray config = "pcm.null { type null }\n"
                        "pcm.!default { type plug slave.pcm \"null\" }\n";
    for (const Pcm &pcm : extra) {
        // For example, {"fast", 0} yields `pcm.fast { type plug slave { pcm "null" } }`, while
        // {"slow", 48000} adds ` rate 48000` inside slave, so plug converts to that rate.
        const QByteArray rate = pcm.rate > 0 ? " rate " + QByteArray::number(pcm.rate) : "";
        config
            += "pcm." + pcm.name.toUtf8() + " { type plug slave { pcm \"null\"" + rate + " } }\n";
    }
    const QString path = m_dir.filePath(QStringLiteral("asound.conf"));
    m_valid = write_file(path, config);
    qputenv("ALSA_CONFIG_PATH", QFile::encodeName(path));
}

PulseTestServer::~PulseTestServer()
{
    stop();
}

bool PulseTestServer::start(const QStringList &sinks)
{
    if (!m_dir.isValid() || !use_private_folders(m_dir)) {
        m_error = QStringLiteral("no private folders");
        return false;
    }
    // Each sink also gets an ALSA pcm of the same name, routed to the Pulse device of that name.
    QByteArray asound_conf = "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
    // -n loads no default script, so only the modules given here run; --daemonize=no keeps the
    // daemon a child that m_daemon can watch and wait for.
    QStringList args { "-n", "--daemonize=no", "--exit-idle-time=30",
        "--load=module-native-protocol-unix" };
    for (const QString &sink : sinks) {
        args << QStringLiteral("--load=module-null-sink sink_name=%1").arg(sink);
        asound_conf
            += "pcm." + sink.toUtf8() + " { type pulse; device \"" + sink.toUtf8() + "\" }\n";
    }
    const QString config = QDir(m_dir.path()).filePath(QStringLiteral("asound.conf"));
    if (!write_file(config, asound_conf)) {
        m_error = QStringLiteral("cannot write asound.conf");
        return false;
    }
    qputenv("ALSA_CONFIG_PATH", QFile::encodeName(config));
    // The socket path is <dir>/run/pulse/native, inside the private runtime folder made above.
    qputenv("PULSE_SERVER",
        "unix:" + QFile::encodeName(QDir(m_dir.filePath(QStringLiteral("run"))).filePath(
            QStringLiteral("pulse/native"))));

    // The daemon's errors reach the test's own stderr; its stdout is discarded.
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_daemon.setStandardOutputFile(QProcess::nullDevice());
    start_tied(m_daemon, QStringLiteral("pulseaudio"), args);
    if (!m_daemon.waitForStarted()) {
        m_error = QStringLiteral("pulseaudio does not start: ") + m_daemon.errorString();
        return false;
    }
    // Ready once every sink is listed.
    const bool ready = QTest::qWaitFor(
        [&] {
            // A daemon that has died ends the wait early; the check after the wait tells this
            // apart from readiness.
            if (m_daemon.state() != QProcess::Running)
                return true;
            QProcess pactl;
            pactl.start(QStringLiteral("pactl"), { "list", "short", "sinks" });
            // A pactl that times out or fails counts as not ready yet, so qWaitFor polls again.
            if (!pactl.waitForFinished(2000) || pactl.exitCode() != 0)
                return false;
            const QString listed = QString::fromUtf8(pactl.readAllStandardOutput());
            // This is a substring match, so a sink whose name lies inside another listed name also
            // counts as present.
            return std::all_of(sinks.cbegin(), sinks.cend(),
                [&](const QString &sink) { return listed.contains(sink); });
        },
        kotest::hang_guard_ms);
    if (!ready || m_daemon.state() != QProcess::Running) {
        m_error = QStringLiteral("pulseaudio did not come up");
        stop();
        return false;
    }
    for (const QString &sink : sinks) {
        // Held by shared_ptr because QProcess cannot be copied into a QVector.
        auto keeper = std::make_shared<QProcess>();
        // At a low latency, so that the sink works in small steps like a sound card rather than
        // in the null sink's two-second blocks, which hold up a newly started stream.
        start_tied(
            *keeper, QStringLiteral("pacat"), { "--latency-msec=10", "-d", sink, "/dev/zero" });
        if (!keeper->waitForStarted()) {
            m_error = QStringLiteral("pacat does not start");
            stop();
            return false;
        }
        m_keepers.append(keeper);
    }
    const bool playing = QTest::qWaitFor(
        [&] {
            QProcess pactl;
            pactl.start(QStringLiteral("pactl"), { "list", "short", "sink-inputs" });
            // Ready once sink-inputs has at least one line per sink; inputs of any other client
            // count as well.
            return pactl.waitForFinished(2000)
                && pactl.readAllStandardOutput().count('\n') >= sinks.size();
        },
        kotest::hang_guard_ms);
    if (!playing) {
        m_error = QStringLiteral("the streams of silence do not play");
        stop();
        return false;
    }
    return true;
}

bool PulseTestServer::start_recording(const QString &sink)
{
    auto recorder = std::make_shared<QProcess>();
    const QString file = m_dir.filePath(sink + QStringLiteral(".raw"));
    // The old file is removed so that the size wait and recorded() see only this recording.
    QFile::remove(file);
    recorder->setStandardOutputFile(file);
    start_tied(*recorder, QStringLiteral("parec"),
        { "-d", sink + QStringLiteral(".monitor"), "--format=float32le", "--channels=2",
            "--rate=48000", "--latency-msec=20" });
    if (!recorder->waitForStarted())
        return false;
    // Stored before the wait, so stop() kills the recorder even when start_recording returns
    // false.
    m_recorders.append({ sink, recorder });
    // It takes parec a moment to connect: what plays before is not recorded.
    return QTest::qWaitFor([&] { return QFileInfo(file).size() > 0; }, kotest::hang_guard_ms)
        && recorder->state() == QProcess::Running;
}

QVector<float> PulseTestServer::stop_recording(const QString &sink)
{
    // Only the first entry for the sink is found and removed.
    const auto it = std::find_if(m_recorders.begin(), m_recorders.end(),
        [&](const auto &entry) { return entry.first == sink; });
    if (it == m_recorders.end())
        return {};
    const std::shared_ptr<QProcess> recorder = it->second;
    m_recorders.erase(it);
    // SIGTERM first, so parec can end cleanly; SIGKILL after three seconds.
    recorder->terminate();
    if (!recorder->waitForFinished(3000)) {
        recorder->kill();
        recorder->waitForFinished(3000);
    }
    // The file stays on disk and is read only after the recorder has ended.
    return recorded(sink);
}

QVector<float> PulseTestServer::recorded(const QString &sink) const
{
    QFile raw(m_dir.filePath(sink + QStringLiteral(".raw")));
    if (!raw.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = raw.readAll();
    // Whole frames only: 20 bytes gives 20 / 8 = 2 frames, so 4 floats, and a trailing partial
    // frame is dropped.
    QVector<float> samples(bytes.size() / static_cast<int>(sizeof(float) * 2) * 2);
    std::memcpy(
        samples.data(), bytes.constData(), static_cast<size_t>(samples.size()) * sizeof(float));
    return samples;
}

void PulseTestServer::kill_server()
{
    m_daemon.kill();
    m_daemon.waitForFinished(5000);
    // stop() then cleans up the helpers; it sees the daemon already ended and skips terminating
    // it.
    stop();
}

bool PulseTestServer::exit_server()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), { "exit" });
    const bool asked = pactl.waitForFinished(5000) && pactl.exitCode() == 0;
    // False when pactl failed or the daemon has not ended within five seconds; stop() runs either
    // way.
    const bool ended = asked && m_daemon.waitForFinished(5000);
    stop();
    return ended;
}

bool PulseTestServer::freeze(int thaw_after_ms)
{
    const qint64 pid = m_daemon.processId();
    // processId is 0 when the daemon is not running, so nothing is signalled then.
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), SIGSTOP) != 0)
        return false;
    // Whichever of thaw() or the timer thread first flips the flag from true to false sends
    // SIGCONT, so each freeze gets at most one.
    m_frozen = std::make_shared<std::atomic<bool>>(true);
    // A thread of its own, which a GUI thread held by the frozen server cannot hold up.
    std::thread([frozen = m_frozen, pid, thaw_after_ms] {
        const auto until
            = std::chrono::steady_clock::now() + std::chrono::milliseconds(thaw_after_ms);
        // Polling every 20 ms lets an early thaw() end the thread soon after; the thread's own
        // copy of the shared pointer keeps the flag alive after the server is gone.
        while (frozen->load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (frozen->exchange(false))
            ::kill(static_cast<pid_t>(pid), SIGCONT);
    }).detach();
    return true;
}

void PulseTestServer::thaw()
{
    // Does nothing when the server was never frozen or is already thawed.
    if (m_frozen && m_frozen->exchange(false))
        ::kill(static_cast<pid_t>(m_daemon.processId()), SIGCONT);
}

bool PulseTestServer::unload_sink(const QString &sink)
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), { "list", "short", "modules" });
    if (!pactl.waitForFinished(5000) || pactl.exitCode() != 0)
        return false;
    const QString wanted = QStringLiteral("sink_name=") + sink;
    const QStringList lines = QString::fromUtf8(pactl.readAllStandardOutput()).split('\n');
    for (const QString &line : lines) {
        // Lines read index, tab, module name, tab, arguments; for example
        // "12\tmodule-null-sink\tsink_name=a" gives `pactl unload-module 12` for sink "a". Only
        // the first match is unloaded, and the result is false when no module matches.
        const QStringList fields = line.split('\t');
        if (fields.size() < 3 || !fields[2].split(' ').contains(wanted))
            continue;
        QProcess unload;
        unload.start(QStringLiteral("pactl"), { "unload-module", fields[0] });
        return unload.waitForFinished(5000) && unload.exitCode() == 0;
    }
    return false;
}

bool PulseTestServer::move_to_default(const QString &sink)
{
    // A call succeeds only on a normal exit with code 0; its output is captured when out is given.
    const auto pactl = [](const QStringList &args, QByteArray *out = nullptr) {
        QProcess process;
        process.start(QStringLiteral("pactl"), args);
        const bool done = process.waitForFinished(5000)
            && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (out)
            *out = process.readAllStandardOutput();
        return done;
    };
    QByteArray listed;
    if (!pactl({ "set-default-sink", sink })
        || !pactl({ "-f", "json", "list", "sink-inputs" }, &listed))
        return false;
    // This process's streams are those whose application.process.id property equals its pid as
    // text.
    const QString own = QString::number(QCoreApplication::applicationPid());
    int moved = 0;
    const QJsonArray inputs = QJsonDocument::fromJson(listed).array();
    for (const QJsonValue &input : inputs) {
        const QJsonObject object = input.toObject();
        if (object.value("properties").toObject().value("application.process.id").toString() != own)
            continue;
        if (!pactl({ "move-sink-input", QString::number(object.value("index").toInt()), sink }))
            return false;
        ++moved;
    }
    // False when no stream of this process was found, even though the default sink has already
    // changed.
    return moved > 0;
}

void PulseTestServer::stop()
{
    // A stopped daemon cannot act on SIGTERM, so it is continued first.
    thaw();
    for (const auto &entry : qAsConst(m_recorders)) {
        entry.second->kill();
        entry.second->waitForFinished(3000);
    }
    m_recorders.clear();
    for (const auto &keeper : qAsConst(m_keepers)) {
        keeper->kill();
        keeper->waitForFinished(3000);
    }
    m_keepers.clear();
    // When the daemon is not running, only the helpers are cleaned up.
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(5000)) {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
}

bool start_player_on_null_devices(std::unique_ptr<AlsaNullDevices> *alsa,
    const QVector<AlsaNullDevices::Pcm> &extra, const QString &folder, QEffectPlayer **player)
{
    *alsa = std::make_unique<AlsaNullDevices>(extra);
    // The store is set and the signal bus created before the player instance, and only once the
    // ALSA devices exist.
    if (!(*alsa)->is_valid() || folder.isEmpty())
        return false;
    use_store_in(folder);
    QAnchorSigBus::instance();
    *player = QEffectPlayer::instance();
    // Expects "default" plus one device per extra pcm; more devices are allowed.
    return (*player)->devices().size() >= 1 + extra.size();
}

void use_store_in(const QString &folder)
{
    const QByteArray db = QFile::encodeName(QDir(folder).filePath(QStringLiteral("cache.db")));
    // The provider captures the encoded path by value, so folder can go away after the call.
    KoLocalDb::set_path_provider([db] { return db; });
}

int device_named(const QEffectPlayer &player, const QString &name)
{
    const auto devices = player.devices();
    for (int i = 0; i < devices.size(); ++i) {
        if (devices[i]->name() == name)
            return i;
    }
    return -1;
}

void run_exit_path()
{
    // The quit is queued with a zero timer, so it runs only once exec() has started the loop;
    // exec() then returns.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
}

} // namespace audiotest
