#include "QEffectPlayer.h"

#include "AudioHostApi.h"
#include "KoCommonConfigTable.h"
#include "KoConfigKeys.h"
#include "KoConfigValue.h"
#include "KoLocalDb.h"
#include "PlayingSignalQueue.h"
#include "QAnchorSigBus.h"

#include <QCoreApplication>

#include <portaudio.h>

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
        m_devices.append(QSharedPointer<QDirectSoundDevice>::create(device.index, device.name));
        // The device has ended its effect already; the user hears of it once.
        connect(m_devices.last().data(), &QDirectSoundDevice::stream_failed, this,
            [this] {
                if (m_told_output_failed || m_shut_down)
                    return;
                m_told_output_failed = true;
                emit output_failed();
            },
            Qt::QueuedConnection);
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
    if (KoCommonConfigTable *config = KoLocalDb::instance()->config_table())
        config->set_config(
            ko_config_key::current_device_enable, KoConfigValue(m_current->name().toStdString()));
    // The device lives in its own thread: each request is queued into it, stamped when it is sent
    // with the generation of this switch and the device's count of stops.
    QDirectSoundDevice *const device = m_current.data();
    m_play_route = connect(
        this, &QEffectPlayer::play, device,
        [device, generation](const QString &md5, const QString &file_path) {
            QMetaObject::invokeMethod(device, "play", Qt::QueuedConnection, Q_ARG(QString, md5),
                Q_ARG(QString, file_path), Q_ARG(quint64, generation),
                Q_ARG(quint64, device->stops()));
        },
        Qt::DirectConnection);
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
    for (const auto &device : qAsConst(m_devices))
        device->shut_down();
    if (m_portaudio_ready)
        Pa_Terminate();
}
