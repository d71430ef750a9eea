#include "QEffectPlayer.h"

#include "AudioError.h"
#include "AudioHostApi.h"
#include "KoCommonConfigTable.h"
#include "KoConfigKeys.h"
#include "KoConfigValue.h"
#include "KoLocalDb.h"
#include "PlayingSignalQueue.h"
#include "QAnchorSigBus.h"

#include <QCoreApplication>

#include <portaudio.h>

#include <chrono>

namespace {

// What the quit waits for the devices' threads, all together.
constexpr auto kShutDownWait = std::chrono::milliseconds(1000);

} // namespace

QEffectPlayer *QEffectPlayer::instance()
{
    // Never destroyed: the audio threads may ask for the volume until the process ends.
    static auto *const player = new QEffectPlayer;
    return player;
}

QEffectPlayer::QEffectPlayer()
{
    set_volume(1.0f);
    PlayingSignalQueue::instance(); // on the GUI thread, before any audio thread posts
    m_portaudio_ready = ko::platform::initializeAudioLibraryQuietly();
    enumerate_devices();
    connect(
        this, &QEffectPlayer::play, this,
        [this](const QString &md5, const QString &) {
            if (!m_current)
                refuse_play(md5);
        },
        Qt::DirectConnection);
    // Streams and device threads must be gone before the libraries they use are torn down.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &QEffectPlayer::shut_down);
}

void QEffectPlayer::enumerate_devices()
{
    const QString wanted = ko::platform::preferredAudioHostApiName();
    PaHostApiIndex api = -1;
    for (PaHostApiIndex i = 0; i < Pa_GetHostApiCount() && api < 0; ++i) {
        const PaHostApiInfo *candidate = Pa_GetHostApiInfo(i);
        if (candidate && QString::fromUtf8(candidate->name) == wanted)
            api = i;
    }
    const PaHostApiInfo *info = api < 0 ? nullptr : Pa_GetHostApiInfo(api);
    if (!info)
        return;

    QVector<ko::platform::AudioHostDevice> host_devices;
    for (int i = 0; i < info->deviceCount; ++i) {
        const PaDeviceIndex index = Pa_HostApiDeviceIndexToDeviceIndex(api, i);
        const PaDeviceInfo *device = Pa_GetDeviceInfo(index);
        if (device)
            host_devices.append({ index, ko::platform::audioDeviceName(device->name),
                device->maxInputChannels, device->maxOutputChannels });
    }
    for (const auto &device : listed_devices(host_devices, info->defaultOutputDevice)) {
        m_devices.append(QSharedPointer<QDirectSoundDevice>(
            new QDirectSoundDevice(device.index, device.name), &QDirectSoundDevice::release));
        // The device has ended its effect already; the user hears of it once.
        connect(m_devices.last().data(), &QDirectSoundDevice::stream_failed, this,
            &QEffectPlayer::tell_output_failed, Qt::QueuedConnection);
    }
}

QVector<ko::platform::AudioHostDevice> QEffectPlayer::listed_devices(
    const QVector<ko::platform::AudioHostDevice> &host_devices, int default_output)
{
    auto listed = ko::platform::playableOutputDevices(host_devices, default_output);
    // Only the host's own default output goes by the default's name; without one, every device
    // keeps its own.
    if (!listed.isEmpty() && listed.first().index == default_output)
        listed.first().name = QStringLiteral("默认输出设备");
    return listed;
}

void QEffectPlayer::set_volume(float volume)
{
    m_volume.store(volume > 1.0f ? 1.0f : volume);
}

void QEffectPlayer::current_device_changed(int index)
{
    switch_device(index);
}

void QEffectPlayer::switch_device(int index)
{
    use_device(index);
    if (m_shut_down || !m_current || m_current != m_devices.value(index))
        return;
    if (KoCommonConfigTable *config = KoLocalDb::instance()->config_table())
        config->set_config(
            ko_config_key::current_device_enable, KoConfigValue(m_current->name().toStdString()));
}

void QEffectPlayer::use_device(int index)
{
    if (m_shut_down || index < 0 || index >= m_devices.size())
        return;
    if (m_current) {
        m_current->set_current(0);
        m_current->close_stream();
        disconnect(m_play_route);
    }
    m_current = m_devices.at(index);
    const quint64 generation = ++m_generation;
    m_current->set_current(generation);
    // The device lives in its own thread: each request is queued into it, stamped when it is sent
    // with the generation of this switch and the device's count of stops.
    QDirectSoundDevice *const device = m_current.data();
    m_play_route = connect(
        this, &QEffectPlayer::play, device,
        [this, device, generation](const QString &md5, const QString &file_path) {
            if (device->stuck()) {
                // Its thread waits on an output that does not answer: nothing would be heard.
                // Each such play is logged; the box is shown once.
                PlayingSignalQueue::instance()->post(md5, false);
                qWarning("%s", audio_error_text(AudioError::OutputStuck));
                tell_output_failed();
                return;
            }
            device->note_play_sent(md5);
            QMetaObject::invokeMethod(device, "play", Qt::QueuedConnection, Q_ARG(QString, md5),
                Q_ARG(QString, file_path), Q_ARG(quint64, generation),
                Q_ARG(quint64, device->stops()));
        },
        Qt::DirectConnection);
}

void QEffectPlayer::tell_output_failed()
{
    if (m_told_output_failed || m_shut_down)
        return;
    m_told_output_failed = true;
    emit output_failed();
}

void QEffectPlayer::refuse_play(const QString &md5)
{
    PlayingSignalQueue::instance()->post(md5, false);
    if (m_told_no_device)
        return;
    m_told_no_device = true;
    emit no_output_device();
}

void QEffectPlayer::pause()
{
    if (!m_current || !m_current->pause_or_resume())
        emit QAnchorSigBus::instance()->playing_sig(QString(), false);
}

void QEffectPlayer::stop(bool)
{
    if (m_current)
        m_current->set_state(QDirectSoundDevice::Stopped);
}

void QEffectPlayer::shut_down()
{
    if (m_shut_down)
        return;
    m_shut_down = true;
    // All devices end together, each leaving behind a thread held by a frozen sound server or a
    // gone output rather than waiting for it.
    for (const auto &device : qAsConst(m_devices))
        device->begin_shut_down();
    const auto deadline = std::chrono::steady_clock::now() + kShutDownWait;
    bool all_ended = true;
    for (const auto &device : qAsConst(m_devices))
        all_ended = device->finish_shut_down(deadline) && all_ended;
    // Terminating would close the streams those threads still hold, and wait on them.
    if (m_portaudio_ready && all_ended)
        Pa_Terminate();
}
