#pragma once

#include <QString>

namespace ko::platform {

// Name of the PortAudio host API whose output devices the effect player lists:
// DirectSound on Windows, ALSA on Linux (where PulseAudio and named PCMs appear as ALSA devices).
QString preferredAudioHostApiName();

} // namespace ko::platform
