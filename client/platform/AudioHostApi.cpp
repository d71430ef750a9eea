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

// The suggested latency behind ALSA: how much the sound server holds ahead, which rides out a
// busy machine. The player starts the stream afresh for every effect (and every resume), with the
// effect filling the whole buffer at once, and a stop or pause drops the buffer, so the depth
// delays neither a start nor a stop. Measured on a sink timed like a sound card, 50 ms left
// 8-19 holes a minute in a steady tone, 100 ms 0-3, 150-200 ms none, idle and loaded alike.
constexpr double kAlsaLatency = 0.2;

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
