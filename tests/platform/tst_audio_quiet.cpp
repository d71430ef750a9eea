// Starting the audio library on a machine without a sound card or a JACK server: ALSA and the
// JACK client print nothing while the devices are probed, and ALSA's errors print again after.
// (A short program name: ALSA's jack plug-in warns, past its own handler, about long ones.)
#include "AudioLibraryQuiet.h"
#include "StdoutCapture.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QTest>

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <dlfcn.h>
#include <functional>
#include <unistd.h>

namespace {

// Lines of ALSA and of the JACK client library, as they print them.
const QRegularExpression library_noise(
    QStringLiteral(
        "^(ALSA lib |Cannot connect to server|jack server is not running|JackShmReadWritePtr)"),
    QRegularExpression::MultilineOption);

QString stderr_of(const std::function<void()> &work)
{
    StdoutCapture capture(STDERR_FILENO);
    work();
    return capture.text();
}

// ALSA loads its plug-ins to probe them and unloads them after; what they keep for the process
// would then be reported as leaks in an unknown module. Kept loaded, it stays reachable.
void keep_alsa_plugins_loaded()
{
    QDirIterator plugins(
        QStringLiteral(KO_ALSA_PLUGIN_DIR), { QStringLiteral("libasound_module_*.so") });
    while (plugins.hasNext())
        (void)dlopen(QFile::encodeName(plugins.next()).constData(), RTLD_LAZY | RTLD_NODELETE);
}

} // namespace

class tst_audio_quiet : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void probing_prints_nothing_and_errors_print_after();
};

void tst_audio_quiet::initTestCase()
{
    // The suite's ALSA set-up and no sound server in the test's runtime folder: ALSA finds no
    // card and its sound-server plug-in cannot connect.
    keep_alsa_plugins_loaded();
}

void tst_audio_quiet::probing_prints_nothing_and_errors_print_after()
{
    // Without the quieting the same start prints: the capture sees the noise it must not see.
    const QString loud = stderr_of([] {
        QCOMPARE(Pa_Initialize(), paNoError);
        Pa_Terminate();
    });
    QVERIFY2(loud.contains(library_noise), qPrintable(loud));

    bool ready = false;
    const QString quiet = stderr_of([&] { ready = ko::platform::initializeAudioLibraryQuietly(); });
    QVERIFY(ready);
    QVERIFY2(quiet.isEmpty(), qPrintable(quiet));

    // An error after the start still shows.
    const QString after = stderr_of([] {
        snd_pcm_t *pcm = nullptr;
        QVERIFY(snd_pcm_open(&pcm, "no_such_device", SND_PCM_STREAM_PLAYBACK, 0) < 0);
    });
    QVERIFY2(after.contains(QStringLiteral("ALSA lib ")), qPrintable(after));
    Pa_Terminate();
}

QTEST_GUILESS_MAIN(tst_audio_quiet)
#include "tst_audio_quiet.moc"
