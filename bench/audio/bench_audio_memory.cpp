// Memory: resident set size while the player plays 1,000 different effect files one after the
// other on a null device, whose callbacks run as fast as the CPU allows. It should stay flat.
#include "AudioTestEnvironment.h"
#include "AudioTestFiles.h"
#include "BenchReport.h"
#include "PlayingLog.h"
#include "QAnchorSigBus.h"
#include "QEffectPlayer.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), or -1.
long status_kb(const char *field)
{
    // Returns the number before the unit, so a line "VmRSS:    51234 kB" gives 51234; it returns
    // -1 when the file cannot be opened or no line starts with the field and a colon.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    QTextStream in(&status);
    // The colon keeps a field from matching a longer name that begins with it.
    const QString prefix = QLatin1String(field) + QLatin1Char(':');
    for (QString line = in.readLine(); !line.isNull(); line = in.readLine()) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().section(QLatin1Char(' '), 0, 0).toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    audiotest::AlsaNullDevices alsa;
    QTemporaryDir dir;
    audiotest::use_store_in(dir.path());

    // Twenty sources of different lengths, rates and channel counts, fifty copies of each.
    constexpr int sources = 20;
    constexpr int plays = 1000;
    QStringList files;
    for (int i = 0; i < sources; ++i) {
        const QString source = dir.filePath(QStringLiteral("source%1.mp3").arg(i));
        // Rates cycle by i mod 3 and channels alternate mono and stereo, while lengths grow by 50
        // ms per source, from 0.2 s for source 0 to 1.15 s for source 19.
        const int rate = (i % 3 == 0) ? 22050 : (i % 3 == 1) ? 44100 : 48000;
        if (!alsa.is_valid()
            || !audiotest::make_tone(source, 200 + 40 * i, 0.2 + 0.05 * i, rate, 1 + i % 2)) {
            std::fprintf(stderr, "cannot make the test files\n");
            return 1;
        }
    }
    // Effect i is a copy of source i mod 20, so every play gets a path of its own although each
    // content repeats fifty times.
    for (int i = 0; i < plays; ++i) {
        const QString file = dir.filePath(QStringLiteral("effect%1.mp3").arg(i));
        QFile::copy(dir.filePath(QStringLiteral("source%1.mp3").arg(i % sources)), file);
        files << file;
    }

    QAnchorSigBus::instance();
    QEffectPlayer *player = QEffectPlayer::instance();
    if (player->devices().isEmpty()) {
        std::fprintf(stderr, "no null device\n");
        return 1;
    }
    player->switch_device(0);

    std::printf("resident memory while playing %d different files on a null device\n", plays);
    std::printf("  %6s %10s %10s\n", "plays", "VmRSS kB", "VmHWM kB");
    std::printf("  %6d %10ld %10ld\n", 0, status_kb("VmRSS"), status_kb("VmHWM"));
    long after_first_hundred = 0;
    for (int i = 0; i < plays; ++i) {
        // A fresh log for each play; the effect must report its end within 10 s or the bench stops
        // with 1.
        PlayingLog log;
        const QString md5 = QStringLiteral("e%1").arg(i);
        emit player->play(md5, files.at(i));
        if (!log.wait_for(PlayingLog::event(md5, false), 10000)) {
            std::fprintf(stderr, "effect %d did not end\n", i);
            return 1;
        }
        if ((i + 1) % 100 == 0) {
            const long rss = status_kb("VmRSS");
            // The baseline is taken after the first hundred plays, so whatever settles during
            // warm-up is not counted as growth.
            if (i + 1 == 100)
                after_first_hundred = rss;
            std::printf("  %6d %10ld %10ld\n", i + 1, rss, status_kb("VmHWM"));
        }
    }
    // Growth of 2048 kB or more between play 100 and play 1,000 counts as growing and misses the
    // aim.
    const long growth = status_kb("VmRSS") - after_first_hundred;
    std::printf("  growth from 100 to %d plays: %ld kB (%s)\n", plays, growth,
        growth < 2048 ? "flat" : "GROWING");
    audiotest::run_exit_path();
    return bench_report("memory growth, 100 to 1,000 plays", static_cast<double>(growth), "kB", NAN,
        "< 2048 kB", growth < 2048);
}
