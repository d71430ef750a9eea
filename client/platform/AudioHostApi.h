#pragma once

#include "AudioLibraryQuiet.h"

#include <QString>
#include <QVector>

#include <functional>

namespace ko::platform {

// Name of the PortAudio host API whose output devices the effect player lists:
// DirectSound on Windows, ALSA on Linux (where PulseAudio and named PCMs appear as ALSA devices).
QString preferredAudioHostApiName();

// One device of that host API as PortAudio describes it.
struct AudioHostDevice {
    int index = -1; // PortAudio's global device index
    QString name;
    int maxInputChannels = 0;
    int maxOutputChannels = 0;
};

// Host API device name as text: DirectSound reports the local code page, ALSA reports UTF-8.
QString audioDeviceName(const char *hostName);

// The devices the player offers, in the order it lists them; the first is the one it calls the
// default output. DirectSound lists its primary driver first and its capture devices separately,
// so those with input channels are dropped. ALSA's PulseAudio and default devices are duplex and
// its default comes last: there every device with output channels is kept and the host's default
// output is moved to the front.
QVector<AudioHostDevice> playableOutputDevices(
    const QVector<AudioHostDevice> &hostDevices, int defaultOutputIndex);

// How an output stream of the player is opened: the latency it suggests, in seconds, and its
// buffer size in frames (0: the host API chooses, paFramesPerBufferUnspecified).
struct AudioStreamSettings {
    double latency = 0.0;
    unsigned long framesPerBuffer = 0;
};

// The settings for a device with this sample rate and these two default latencies.
// DirectSound: its low default (about 90 ms) with one buffer spanning it. Behind ALSA sit the
// plugins of PulseAudio or PipeWire, which report about 9 and 35 ms; there one buffer spanning
// the whole latency would make every effect a latency and a half late, and the low defaults
// drop sound on a busy machine. So the latency is set on its own, deep enough that a sink timed
// like a sound card gets no holes beside a CPU load, and the host API picks the buffer size; the
// player restarts the stream for each effect with the effect filling it, so the depth does not
// delay it.
AudioStreamSettings audioStreamSettings(
    double sampleRate, double defaultLowLatency, double defaultHighLatency);

// Lets a benchmark compare other settings in one run; an empty function restores the above.
using AudioStreamSettingsRule = std::function<AudioStreamSettings(double, double, double)>;
void setAudioStreamSettingsRule(AudioStreamSettingsRule rule);

} // namespace ko::platform
