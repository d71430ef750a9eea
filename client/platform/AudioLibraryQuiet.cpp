#include "AudioLibraryQuiet.h"

#include <portaudio.h>

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#endif

namespace ko::platform {

#ifdef Q_OS_LINUX
namespace {

void ignoreAlsaMessage(const char *, int, const char *, int, const char *, ...) { }

void ignoreJackMessage(const char *) { }

// While alive, ALSA's and JACK's own messages go nowhere; the printers in place before come back
// when it goes.
class QuietAudioLibraries {
public:
    QuietAudioLibraries()
        : m_jackError(jack_error_callback)
        , m_jackInfo(jack_info_callback)
    {
        snd_lib_error_set_handler(ignoreAlsaMessage);
        jack_set_error_function(ignoreJackMessage);
        jack_set_info_function(ignoreJackMessage);
    }
    ~QuietAudioLibraries()
    {
        // A null handler is ALSA's own printer.
        snd_lib_error_set_handler(nullptr);
        // PortAudio's JACK host API installs a handler of its own once it reaches a server:
        // that one stays.
        if (jack_error_callback == ignoreJackMessage)
            jack_set_error_function(m_jackError);
        if (jack_info_callback == ignoreJackMessage)
            jack_set_info_function(m_jackInfo);
    }
    QuietAudioLibraries(const QuietAudioLibraries &) = delete;
    QuietAudioLibraries &operator=(const QuietAudioLibraries &) = delete;

private:
    void (*const m_jackError)(const char *);
    void (*const m_jackInfo)(const char *);
};

} // namespace
#endif

bool initializeAudioLibraryQuietly()
{
#ifdef Q_OS_LINUX
    const QuietAudioLibraries quiet;
#endif
    return Pa_Initialize() == paNoError;
}

} // namespace ko::platform
