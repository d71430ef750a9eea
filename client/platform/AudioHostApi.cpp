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

// The suggested latency behind ALSA. The player starts the stream afresh for every effect, with
// the effect at the head of its buffer, so this no longer delays a start; it is how much the
// sound server holds ahead, which rides out a busy machine. Measured key to sound through the
// program beside a CPU load (bench_key_latency): while a running stream still queued effects
// behind its buffer, 10 ms gapped in 2 to 4 of 25 presses and 15-20 ms in 1 to 4 of 50; with
// the restart, 50 ms plays without gaps and as soon as paplay.
constexpr double kAlsaLatency = 0.05;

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
