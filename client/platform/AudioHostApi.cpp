#include "AudioHostApi.h"

#include <algorithm>

namespace ko::platform {

QString preferredAudioHostApiName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Windows DirectSound");
#else
    return QStringLiteral("ALSA");
#endif
}

double outputLatency(double defaultLowLatency, double defaultHighLatency)
{
#ifdef Q_OS_WIN
    Q_UNUSED(defaultHighLatency)
    return defaultLowLatency;
#else
    Q_UNUSED(defaultLowLatency)
    return std::max(defaultHighLatency, 0.1);
#endif
}

QString audioDeviceName(const char *hostName)
{
#ifdef Q_OS_WIN
    return QString::fromLocal8Bit(hostName);
#else
    return QString::fromUtf8(hostName);
#endif
}

QVector<AudioHostDevice> playableOutputDevices(
    const QVector<AudioHostDevice> &hostDevices, int defaultOutputIndex)
{
    QVector<AudioHostDevice> playable;
#ifdef Q_OS_WIN
    Q_UNUSED(defaultOutputIndex)
    std::copy_if(hostDevices.cbegin(), hostDevices.cend(), std::back_inserter(playable),
        [](const AudioHostDevice &d) { return d.maxInputChannels < 1; });
#else
    std::copy_if(hostDevices.cbegin(), hostDevices.cend(), std::back_inserter(playable),
        [](const AudioHostDevice &d) { return d.maxOutputChannels > 0; });
    const auto isDefault
        = [defaultOutputIndex](const AudioHostDevice &d) { return d.index == defaultOutputIndex; };
    std::stable_partition(playable.begin(), playable.end(), isDefault);
#endif
    return playable;
}

} // namespace ko::platform
