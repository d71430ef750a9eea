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
    m_portaudio_ready = Pa_Initialize() == paNoError;
    enumerate_devices();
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
    const auto playable
        = ko::platform::playableOutputDevices(host_devices, info->defaultOutputDevice);
    for (const auto &device : playable)
        m_devices.append(QSharedPointer<QDirectSoundDevice>::create(device.index, device.name));
    if (!m_devices.isEmpty())
        m_devices.first()->set_name(QStringLiteral("默认输出设备"));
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
        m_current->set_current(false);
        m_current->close_stream();
        disconnect(this, SIGNAL(play(const QString &, const QString &)), m_current.data(),
            SLOT(play(const QString &, const QString &)));
    }
    m_current = m_devices.at(index);
    m_current->set_current(true);
    if (KoCommonConfigTable *config = KoLocalDb::instance()->config_table())
        config->set_config(
            ko_config_key::current_device_enable, KoConfigValue(m_current->name().toStdString()));
    // The device lives in its own thread: each request is queued into it.
    connect(this, SIGNAL(play(const QString &, const QString &)), m_current.data(),
        SLOT(play(const QString &, const QString &)));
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
