#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

#include <atomic>
#include <memory>

class QEffectPlayer;

// Audio devices without a sound card, each in folders of this test process's own: HOME and
// XDG_RUNTIME_DIR point there, so that parallel tests do not meet. Set up before PortAudio starts.
namespace audiotest {

// ALSA output devices that discard what they get as fast as the CPU allows: "default" and one
// more per name, at 44.1 kHz unless a rate is given.
class AlsaNullDevices {
public:
    struct Pcm {
        QString name;
        int rate = 0;
    };
    explicit AlsaNullDevices(const QVector<Pcm> &extra = {});
    bool is_valid() const { return m_valid; }

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
};

// A PulseAudio daemon with one null sink per name, the first being the default sink, paced in
// real time like a sound card. Each sink also appears as an ALSA device of its name, and gets a
// stream of silence of its own: a null sink with nothing to play sends nothing to its monitor.
// ALSA reads only a configuration of the server's own (ALSA_CONFIG_PATH), whose default goes to
// this server too, and every client finds the server by PULSE_SERVER: neither the machine's ALSA
// set-up nor a sound server of the user's is ever touched.
class PulseTestServer {
public:
    PulseTestServer() = default;
    ~PulseTestServer();
    PulseTestServer(const PulseTestServer &) = delete;
    PulseTestServer &operator=(const PulseTestServer &) = delete;

    bool start(const QStringList &sinks);
    QString error() const { return m_error; }
    // The daemon dies at once (SIGKILL), as a sound server that crashes; start() brings it back.
    void kill_server();
    // The daemon is asked to quit (`pactl exit`), as a desktop restarting its sound server does,
    // and has ended; start() brings it back.
    bool exit_server();
    // The daemon stops answering (SIGSTOP), as a server held by a dying Bluetooth or USB device,
    // until thaw() or, as a guard against a test that hangs on it, thaw_after_ms.
    bool freeze(int thaw_after_ms);
    void thaw();
    // The sink's module is unloaded, as when a USB headset is unplugged.
    bool unload_sink(const QString &sink);
    // The sink becomes the default, as a desktop's sound settings make it when the user picks
    // another output, and this process's streams are moved to it. The server moves every stream
    // that follows the default with it: the fixture's own on the old default too.
    bool move_to_default(const QString &sink);

    // Records what a sink plays, as float stereo at 48 kHz, from start_recording (which returns
    // once the recording runs) to stop_recording.
    bool start_recording(const QString &sink);
    QVector<float> stop_recording(const QString &sink);
    // What the running recording of a sink holds so far, in whole frames.
    QVector<float> recorded(const QString &sink) const;

private:
    void stop();

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QVector<std::shared_ptr<QProcess>> m_keepers;
    QString m_error;
    QVector<std::pair<QString, std::shared_ptr<QProcess>>> m_recorders;
    std::shared_ptr<std::atomic<bool>> m_frozen;
};

// The player on fast null devices ("default" and those named), its store in folder: for tests
// that run the engine without a sound server. False when they cannot be set up.
bool start_player_on_null_devices(std::unique_ptr<AlsaNullDevices> *alsa,
    const QVector<AlsaNullDevices::Pcm> &extra, const QString &folder, QEffectPlayer **player);

// Points the process's store at cache.db in folder, so what the player remembers (the chosen
// device) stays in the test's own files. Call before the first KoLocalDb::instance().
void use_store_in(const QString &folder);

// The player's index of the device of that name, -1 when it lists none.
int device_named(const QEffectPlayer &player, const QString &name);

// Runs the application's exit path: the event loop starts and quits at once, so aboutToQuit fires.
void run_exit_path();

} // namespace audiotest
