#pragma once

namespace ko::platform {

// Starts PortAudio (Pa_Initialize) with the libraries below it kept from printing while they
// probe the devices: on a machine without a sound card ALSA prints about a hundred lines for
// the cards and plug-ins it cannot open, and the JACK client library (asked by PortAudio's
// JACK host API and by ALSA's jack plug-in) prints that no JACK server runs. Those lines are no
// fault of the program. Printing is restored as soon as PortAudio is up, so later errors (a
// device that fails to open for playing) still show. True when PortAudio is ready.
bool initializeAudioLibraryQuietly();

} // namespace ko::platform
