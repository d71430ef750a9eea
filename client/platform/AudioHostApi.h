#pragma once

#include <QString>
#include <QVector>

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

// The output latency, in seconds, that the player's streams ask of a device that reports these
// two defaults. DirectSound's low default (about 90 ms) serves as it is. Behind ALSA sit the
// plugins of PulseAudio or PipeWire, which report about 9 and 35 ms; at those a busy machine
// underruns them and parts of an effect drop out. There the streams ask for at least 100 ms,
// about what DirectSound buffers.
double outputLatency(double defaultLowLatency, double defaultHighLatency);

} // namespace ko::platform
