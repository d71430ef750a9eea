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

namespace {

// The suggested latency behind ALSA. With effects decoded ahead and a real-time callback thread,
// measured key to sound through the program (bench_key_latency, 20 presses a setting beside
// xbindkeys+paplay at 32-38 ms): 10 ms at 35-37 ms with gaps in 2 of 20 idle presses, 15 ms at
// 43-44 ms without, 20 ms at 47-54 ms, the previous 100 ms at 140 ms.
constexpr double kAlsaLatency = 0.015;

AudioStreamSettingsRule &settingsRule()
{
    static AudioStreamSettingsRule rule;
    return rule;
}

} // namespace

AudioStreamSettings audioStreamSettings(
    double sampleRate, double defaultLowLatency, double defaultHighLatency)
{
    if (settingsRule())
        return settingsRule()(sampleRate, defaultLowLatency, defaultHighLatency);
#ifdef Q_OS_WIN
    Q_UNUSED(defaultHighLatency)
    return { defaultLowLatency, static_cast<unsigned long>(sampleRate * defaultLowLatency) };
#else
    Q_UNUSED(sampleRate)
    Q_UNUSED(defaultLowLatency)
    Q_UNUSED(defaultHighLatency)
    return { kAlsaLatency, 0 };
#endif
}

void setAudioStreamSettingsRule(AudioStreamSettingsRule rule)
{
    settingsRule() = std::move(rule);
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
