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

// The suggested latency behind ALSA. Measured at a PulseAudio null sink beside a CPU load, 100
// plays each (bench_audio_latency): 40 ms dropped sound in 13, 60 ms in 3 to 7, 80 and 90 ms in
// up to 5, 100 ms in 1, with a median of about 95 ms from play to sound.
constexpr double kAlsaLatency = 0.1;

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
