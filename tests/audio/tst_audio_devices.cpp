// The player and its output devices on ALSA null devices, whose callbacks run as fast as the CPU
// allows: device list, device switches, effects played through the real callback, failed plays.
#include "AudioHostApi.h"
#include "AudioTestEnvironment.h"
#include "AudioTestFiles.h"
#include "KoCommonConfigTable.h"
#include "KoConfigKeys.h"
#include "KoLocalDb.h"
#include "PlayingLog.h"
#include "QAnchorSigBus.h"
#include "QEffectPlayer.h"
#include "TestWaits.h"

#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <pthread.h>

using namespace audiotest;
using ko::platform::AudioHostDevice;

namespace {

// While it lives, no thread can be made in the process, as when it has run out of them: each
// asks for more stack than there is address space (the default that std::thread's threads take).
class ThreadsCannotStart {
public:
    ThreadsCannotStart()
    {
        m_saved_ok = pthread_getattr_default_np(&m_saved) == 0;
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, size_t(1) << 62);
        m_set = m_saved_ok && pthread_setattr_default_np(&huge) == 0;
        pthread_attr_destroy(&huge);
    }
    ~ThreadsCannotStart()
    {
        if (m_set)
            pthread_setattr_default_np(&m_saved);
        if (m_saved_ok)
            pthread_attr_destroy(&m_saved);
    }
    ThreadsCannotStart(const ThreadsCannotStart &) = delete;
    ThreadsCannotStart &operator=(const ThreadsCannotStart &) = delete;
    bool is_set() const { return m_set; }

private:
    pthread_attr_t m_saved {};
    bool m_saved_ok = false;
    bool m_set = false;
};

} // namespace

Q_DECLARE_METATYPE(QVector<AudioHostDevice>)

class tst_audio_devices : public QObject {
    Q_OBJECT

    std::unique_ptr<AlsaNullDevices> m_alsa;
    QTemporaryDir m_dir;
    QEffectPlayer *m_player = nullptr;

    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    static std::string stored_device()
    {
        return KoLocalDb::instance()
            ->config_table()
            ->get_config(ko_config_key::current_device_enable)
            .to_string();
    }
    int index_of(const QString &name) const;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void playable_devices_data();
    void playable_devices();
    void listed_devices_data();
    void listed_devices();
    void lists_default_output_first();
    void switch_device_data();
    void switch_device();
    void effect_plays_to_its_end_data();
    void effect_plays_to_its_end();
    void failed_play_reports_not_playing_data();
    void failed_play_reports_not_playing();
    void play_without_a_decoder_thread_fails();
    void pause_and_stop_without_effect();
    void play_queued_before_switch_is_dropped_data();
    void play_queued_before_switch_is_dropped();
    void stream_that_cannot_open_fails_the_play();
    void stopped_stream_is_replaced();
};

int tst_audio_devices::index_of(const QString &name) const
{
    const auto devices = m_player->devices();
    for (int i = 0; i < devices.size(); ++i) {
        if (devices[i]->name() == name)
            return i;
    }
    return -1;
}

void tst_audio_devices::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(start_player_on_null_devices(&m_alsa, { { "jb_null_b" } }, m_dir.path(), &m_player));
    QVERIFY(make_tone(path("tone.mp3"), 440, 2.0));
    QVERIFY(make_tone(path("blip.wav"), 440, 0.002));
    QFile text(path("notes.mp3"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a sound");
}

// The exit path closes every stream and ends the device threads; the player then does nothing.
void tst_audio_devices::cleanupTestCase()
{
    m_player->switch_device(0);
    // Closed on the device's own thread, soon after the switch.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_player->current_device()->stream() == nullptr, kotest::hang_guard_ms);
    run_exit_path();
    for (const auto &device : m_player->devices()) {
        QVERIFY(device->stream() == nullptr);
        QCOMPARE(device->state(), int(QDirectSoundDevice::Closed));
    }
    PlayingLog log;
    const auto before = m_player->current_device();
    m_player->switch_device(1);
    QCOMPARE(m_player->current_device(), before);
    emit m_player->play(QStringLiteral("after"), path("tone.mp3"));
    log.settle();
    QVERIFY(!log.events().contains(PlayingLog::event("after", true)));
}

void tst_audio_devices::playable_devices_data()
{
    QTest::addColumn<QVector<AudioHostDevice>>("host");
    QTest::addColumn<int>("default_output");
    QTest::addColumn<QStringList>("expected");
    const AudioHostDevice pulse { 0, "pulse", 32, 32 };
    const AudioHostDevice named { 1, "jb_b", 32, 32 };
    const AudioHostDevice capture { 2, "mic", 2, 0 };
    const AudioHostDevice fallback { 3, "default", 32, 32 };
    QTest::newRow("default last") << QVector { pulse, named, fallback } << 3
                                  << QStringList { "default", "pulse", "jb_b" };
    QTest::newRow("capture only dropped")
        << QVector { capture, pulse, fallback } << 3 << QStringList { "default", "pulse" };
    QTest::newRow("default already first")
        << QVector { fallback, named } << 3 << QStringList { "default", "jb_b" };
    QTest::newRow("no default") << QVector { pulse, named } << -1
                                << QStringList { "pulse", "jb_b" };
    QTest::newRow("only capture") << QVector { capture } << -1 << QStringList {};
}

void tst_audio_devices::playable_devices()
{
    QFETCH(QVector<AudioHostDevice>, host);
    QFETCH(int, default_output);
    QFETCH(QStringList, expected);
    QStringList names;
    for (const auto &device : ko::platform::playableOutputDevices(host, default_output))
        names << device.name;
    QCOMPARE(names, expected);
}

void tst_audio_devices::listed_devices_data()
{
    QTest::addColumn<QVector<AudioHostDevice>>("host");
    QTest::addColumn<int>("default_output");
    QTest::addColumn<QStringList>("expected");
    const AudioHostDevice pulse { 0, "pulse", 32, 32 };
    const AudioHostDevice named { 1, "jb_b", 32, 32 };
    const AudioHostDevice capture { 2, "mic", 2, 0 };
    const AudioHostDevice fallback { 3, "default", 32, 32 };
    QTest::newRow("default last") << QVector { pulse, named, fallback } << 3
                                  << QStringList { "默认输出设备", "pulse", "jb_b" };
    QTest::newRow("default already first")
        << QVector { fallback, named } << 3 << QStringList { "默认输出设备", "jb_b" };
    QTest::newRow("no default") << QVector { pulse, named } << -1
                                << QStringList { "pulse", "jb_b" };
    QTest::newRow("default cannot play")
        << QVector { capture, pulse, named } << 2 << QStringList { "pulse", "jb_b" };
    QTest::newRow("nothing to play") << QVector { capture } << 2 << QStringList {};
}

// Only a device that really is the host's default output is offered under the default's name.
void tst_audio_devices::listed_devices()
{
    QFETCH(QVector<AudioHostDevice>, host);
    QFETCH(int, default_output);
    QFETCH(QStringList, expected);
    QStringList names;
    for (const auto &device : QEffectPlayer::listed_devices(host, default_output))
        names << device.name;
    QCOMPARE(names, expected);
}

void tst_audio_devices::lists_default_output_first()
{
    const auto devices = m_player->devices();
    QCOMPARE(devices.first()->name(), QStringLiteral("默认输出设备"));
    QCOMPARE(QString::fromUtf8(Pa_GetDeviceInfo(devices.first()->device_index())->name),
        QStringLiteral("default"));
    QVERIFY(index_of(QStringLiteral("jb_null_b")) > 0);
    for (const auto &device : devices)
        QVERIFY(Pa_GetDeviceInfo(device->device_index())->maxOutputChannels > 0);
}

void tst_audio_devices::switch_device_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("changes");
    QTest::newRow("second") << 1 << true;
    QTest::newRow("first") << 0 << true;
    QTest::newRow("negative") << -1 << false;
    QTest::newRow("past the end") << 1000 << false;
}

// A switch closes the old device's stream, stores the new name and routes play requests to the
// new device; an index outside the list changes nothing.
void tst_audio_devices::switch_device()
{
    QFETCH(int, index);
    QFETCH(bool, changes);
    const int start = index == 1 ? 0 : 1;
    m_player->switch_device(start);
    PlayingLog log;
    emit m_player->play(QStringLiteral("before"), path("tone.mp3"));
    QVERIFY(log.wait_for(PlayingLog::event("before", false)));
    const auto old = m_player->current_device();
    QVERIFY(old->stream() != nullptr);

    m_player->switch_device(index);
    const int now = changes ? index : start;
    QCOMPARE(m_player->current_device(), m_player->devices().at(now));
    QCOMPARE(QString::fromStdString(stored_device()), m_player->devices().at(now)->name());
    // The old stream is closed on its device's thread, soon after the switch.
    QTRY_COMPARE_WITH_TIMEOUT(old->stream() == nullptr, changes, kotest::hang_guard_ms);

    emit m_player->play(QStringLiteral("after"), path("tone.mp3"));
    QVERIFY(log.wait_for(PlayingLog::event("after", false)));
    QVERIFY(m_player->current_device()->stream() != nullptr);
}

void tst_audio_devices::effect_plays_to_its_end_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("two seconds") << path("tone.mp3");
    QTest::newRow("under one buffer") << path("blip.wav");
}

// The effect plays through the callback to its end, which is reported once and after its start,
// however short the effect; the stream keeps running, silent, for the next effect.
void tst_audio_devices::effect_plays_to_its_end()
{
    QFETCH(QString, file);
    m_player->switch_device(0);
    const auto device = m_player->current_device();
    PlayingLog log;
    emit m_player->play(QStringLiteral("tone"), file);
    QVERIFY(log.wait_for(PlayingLog::event("tone", false)));
    log.settle();
    QCOMPARE(log.events(),
        (QStringList {
            ":false", PlayingLog::event("tone", true), PlayingLog::event("tone", false) }));
    QCOMPARE(device->state(), int(QDirectSoundDevice::Closed));
    QVERIFY(device->current_md5().isEmpty());
    QCOMPARE(Pa_IsStreamActive(device->stream()), 1);
}

void tst_audio_devices::failed_play_reports_not_playing_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("missing") << path("missing.mp3");
    QTest::newRow("empty path") << QString();
    QTest::newRow("not audio") << path("notes.mp3");
}

// A play that cannot start reports the effect as not playing, never as playing, and leaves the
// device closed and ready for the next effect.
void tst_audio_devices::failed_play_reports_not_playing()
{
    QFETCH(QString, file);
    m_player->switch_device(0);
    const auto device = m_player->current_device();
    PlayingLog log;
    emit m_player->play(QStringLiteral("bad"), file);
    QVERIFY(log.wait_for(PlayingLog::event("bad", false)));
    QCOMPARE(device->state(), int(QDirectSoundDevice::Closed));
    QVERIFY(device->current_md5().isEmpty());

    emit m_player->play(QStringLiteral("good"), path("tone.mp3"));
    QVERIFY(log.wait_for(PlayingLog::event("good", false)));
    log.settle();
    QCOMPARE(log.events(),
        (QStringList { ":false", PlayingLog::event("bad", false), ":false",
            PlayingLog::event("good", true), PlayingLog::event("good", false) }));
}

// A play whose decoder thread cannot be made fails as any play that cannot start, told, and the
// program goes on.
void tst_audio_devices::play_without_a_decoder_thread_fails()
{
    m_player->switch_device(0);
    const auto device = m_player->current_device();
    PlayingLog log;
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("^Unable to start a thread to decode the audio file: ")));
    {
        const ThreadsCannotStart no_threads;
        QVERIFY(no_threads.is_set());
        emit m_player->play(QStringLiteral("threadless"), path("tone.mp3"));
        QVERIFY(log.wait_for(PlayingLog::event("threadless", false)));
    }
    QVERIFY(!log.events().contains(PlayingLog::event("threadless", true)));
    QCOMPARE(device->state(), int(QDirectSoundDevice::Closed));

    emit m_player->play(QStringLiteral("threaded"), path("blip.wav"));
    QVERIFY(log.wait_for(PlayingLog::event("threaded", false)));
    QVERIFY(log.events().contains(PlayingLog::event("threaded", true)));
}

// Without an effect, pause and stop only report that nothing plays.
void tst_audio_devices::pause_and_stop_without_effect()
{
    m_player->switch_device(0);
    const auto device = m_player->current_device();
    PlayingLog log;
    m_player->pause();
    QCOMPARE(log.events(), QStringList { ":false" });
    QVERIFY(device->state() != QDirectSoundDevice::Playing);
    m_player->stop(true);
    log.settle(50);
    QCOMPARE(log.events(), (QStringList { ":false", ":false" }));
    QCOMPARE(device->state(), int(QDirectSoundDevice::Closed));
}

void tst_audio_devices::play_queued_before_switch_is_dropped_data()
{
    QTest::addColumn<QList<int>>("switches");
    QTest::newRow("to another device") << QList<int> { 1 };
    QTest::newRow("there and back") << QList<int> { 1, 0 };
}

// A request queued to a device before the player switched devices does nothing, even when the
// player has come back to that device by the time the request runs.
void tst_audio_devices::play_queued_before_switch_is_dropped()
{
    QFETCH(QList<int>, switches);
    m_player->switch_device(0);
    const auto old = m_player->current_device();
    QSemaphore hold;
    QMetaObject::invokeMethod(
        old.data(), [&hold] { hold.acquire(); }, Qt::QueuedConnection);
    PlayingLog log;
    emit m_player->play(QStringLiteral("late"), path("tone.mp3"));
    for (int index : switches)
        m_player->switch_device(index);
    hold.release();
    // Once this returns, the device thread has handled the late request.
    QVERIFY(QMetaObject::invokeMethod(
        old.data(), [] {}, Qt::BlockingQueuedConnection));
    log.flush();
    QCOMPARE(log.events().filter(QStringLiteral("late")), QStringList {});
    QVERIFY(old->stream() == nullptr);
    QCOMPARE(old->state(), int(QDirectSoundDevice::Closed));

    // The device still plays what is sent to it now.
    if (m_player->current_device() == old) {
        emit m_player->play(QStringLiteral("now"), path("blip.wav"));
        QVERIFY(log.wait_for(PlayingLog::event("now", false)));
        QVERIFY(log.events().contains(PlayingLog::event("now", true)));
    }
}

// Nothing would be heard, so the effect is reported as not playing and the device stays closed.
void tst_audio_devices::stream_that_cannot_open_fails_the_play()
{
    QDirectSoundDevice device(Pa_GetDeviceCount(), QStringLiteral("gone"));
    device.set_current(1);
    PlayingLog log;
    device.play(QStringLiteral("unheard"), path("tone.mp3"));
    log.flush();
    QCOMPARE(log.events(), (QStringList { ":false", PlayingLog::event("unheard", false) }));
    QCOMPARE(device.state(), int(QDirectSoundDevice::Closed));
    QVERIFY(device.stream() == nullptr);
}

// A stream that stopped by itself is closed and replaced by the next play.
void tst_audio_devices::stopped_stream_is_replaced()
{
    m_player->switch_device(0);
    const auto device = m_player->current_device();
    PlayingLog log;
    emit m_player->play(QStringLiteral("first"), path("tone.mp3"));
    QVERIFY(log.wait_for(PlayingLog::event("first", false)));
    // Aborted, not drained: a drain can meet an underrun on a busy machine and report it, which
    // says nothing about the device.
    QCOMPARE(QString::fromUtf8(Pa_GetErrorText(Pa_AbortStream(device->stream()))),
        QString::fromUtf8(Pa_GetErrorText(paNoError)));

    emit m_player->play(QStringLiteral("second"), path("tone.mp3"));
    QVERIFY(log.wait_for(PlayingLog::event("second", false)));
    QVERIFY(log.events().contains(PlayingLog::event("second", true)));
    QCOMPARE(Pa_IsStreamActive(device->stream()), 1);
}

QTEST_GUILESS_MAIN(tst_audio_devices)
#include "tst_audio_devices.moc"
