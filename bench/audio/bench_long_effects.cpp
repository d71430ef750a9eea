// Long effects through the real Jinglebay program, beside xbindkeys starting paplay on the same
// sounds: does what plays arrive whole? Each contender has a PulseAudio pipe sink of its own
// (twin sinks, timed by the system clock, their threads at SCHED_RR 5 as PulseAudio runs a sound
// card's), read directly from the FIFO, so the recording is what a card would get, every frame
// and without a monitor's own losses. One `xdotool key` presses both contenders' keys, in a random
// order, so both play at the same moments on the same machine.
//
// The effects are sweeps (300 Hz to 3 kHz at a quarter of full scale, made at bench time), in
// which any silence is a hole: 4 s, 10 s and 10 minutes, the MP3 for the program and the same
// sound as a WAV for paplay. For each play: key to first sound, holes (2 ms or more of silence
// between the first and the last sound; count and longest) and how long it sounded against the
// file (a lost head or tail is shorter, waiting for data part-way longer).
//
// Passes: 30 plays of the 4 s effect, the second half beside busy loops on half the cores, each
// pressed 1.6-1.9 s after the previous one ended; the same pressed only 0.6-0.9 s after, while
// the program's stream still plays the silence after the previous effect; 10 plays of the 4 s
// effect paused 1.5 s in and resumed a second later (the program only); 3 of the 10 s effect; one of the 10-minute effect (ten minutes of wall time, both at
// once). Then whether each contender ran with real-time scheduling, looked at while they played.
// `--passes 4s,soon,pause,10s,long` runs only some.
//
// Heads are compared sample by sample with ffmpeg's decoding of the file: a play whose first
// sound is not the file's first sound lacks that much of its head.
//
// Key to first sound is dated by the sink's hand-over (SinkRecorder.h), which runs ahead of the
// sound by up to a block that follows the streams' requested latency: it compares a contender's
// long and short effects, not the two contenders (bench_key_latency does that).
//
// Aims: in the 30 plays of the 4 s effect at most 1 with a hole (or more than 3 ms too short or
// long), and in each 4 s pass at most 1 whose head lacks 2 ms or more; every resume within 5 ms
// of where the pause was heard; in the 10-minute effect no hole and its last sound within 20 ms
// of its length after its first; the 10-minute effect's first sound no later than the 4 s
// effect's p95.
#include "AudioTestFiles.h"
#include "BenchReport.h"
#include "CpuLoad.h"
#include "EffectArrival.h"
#include "EffectMenu.h"
#include "JinglebayRun.h"
#include "KoFileDigest.h"
#include "PaplayOnKeys.h"
#include "PlayJudge.h"
#include "SinkRecorder.h"
#include "StandInServer.h"
#include "ThreadScheduling.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr const char *kOurSink = "jb_p1";
constexpr const char *kTheirSink = "jb_p2";
// The priority PulseAudio gives a card's thread by default (realtime-priority in daemon.conf).
constexpr int kSinkPriority = 5;
// A play that sounds this much shorter or longer than its file is damaged too.
constexpr double kLengthTolerance4s = 3.0;
constexpr double kLengthTolerance10min = 20.0;
// Time after an effect's length before the next pair of presses; also how late a play may end.
constexpr double kAfterEffect = 1.6;
// The same for presses that come while the program's stream still plays the silence after the
// previous effect, as a user's next click does.
constexpr double kSoonAfterEffect = 0.6;
// A head that lacks this much or more is damaged.
constexpr double kHeadTolerance = 2.0;
// The pause pass: paused this far into the effect, resumed this long after; the resume must go
// on within this much of where the pause was heard.
constexpr int kPauseAfterMs = 1500;
constexpr int kPausedMs = 1000;
constexpr double kResumeTolerance = 5.0;
constexpr const char *kOurPauseKey = "ctrl+shift+alt+F4";
constexpr int kOurPauseVk = 115;

struct Effect {
    const char *name;
    double seconds;
    int vk; // the program's favourite key, F1.. as a Windows virtual-key code
    const char *our_key;
    const char *their_key;
    const char *their_xbindkeys;
    QString mp3;
    QString wav;
    EffectSound sound;
};

struct Pair {
    EffectArrival ours;
    EffectArrival theirs;
};

bool run_quietly(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        std::fprintf(stderr, "%s %s failed: %s\n", qPrintable(program),
            qPrintable(args.join(QLatin1Char(' '))), process.readAllStandardError().constData());
        return false;
    }
    if (out)
        *out = process.readAllStandardOutput();
    return true;
}

// Pipe sinks on the running daemon, one FIFO each in folder, known to ALSA by their names (for
// the program's device list). The daemon runs with its defaults, real-time scheduling at
// priority 5 and nice -11, which a card's thread (and a null sink's) takes up; a pipe sink's
// thread does not ask for it, so it is given it here (root may).
bool add_pipe_sinks(const QString &folder, const QStringList &sinks, QStringList *fifos)
{
    const qint64 server = pulse_pid();
    QByteArray asoundrc;
    for (const QString &sink : sinks) {
        const QString fifo = QDir(folder).filePath(sink + QStringLiteral(".fifo"));
        if (mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0
            || !run_quietly(QStringLiteral("pactl"),
                { "load-module", "module-pipe-sink", QStringLiteral("file=") + fifo,
                    QStringLiteral("sink_name=") + sink, "format=float32le", "rate=48000",
                    "channels=2", "use_system_clock_for_timing=yes" }))
            return false;
        *fifos << fifo;
        asoundrc += "pcm." + sink.toUtf8() + " { type pulse; device \"" + sink.toUtf8() + "\" }\n";
    }
    // The test server's ALSA configuration, where it names its sinks.
    const QString config = qEnvironmentVariableIsEmpty("ALSA_CONFIG_PATH")
        ? QString::fromLocal8Bit(qgetenv("HOME")) + QStringLiteral("/.asoundrc")
        : QString::fromLocal8Bit(qgetenv("ALSA_CONFIG_PATH"));
    QFile rc(config);
    if (!rc.open(QIODevice::Append) || rc.write(asoundrc) != asoundrc.size())
        return false;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(server);
    int made = 0;
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + QLatin1Char('/') + task + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "pipe-sink")
            continue;
        sched_param param {};
        param.sched_priority = kSinkPriority;
        if (sched_setscheduler(task.toInt(), SCHED_RR, &param) != 0) {
            std::perror("sched_setscheduler on the pipe sink's thread");
            return false;
        }
        ++made;
    }
    return made == sinks.size();
}

// Presses both contenders' keys in one xdotool run, in a random order; the moment it starts.
double press_both(const Effect &effect)
{
    QStringList keys { QString::fromLatin1(effect.our_key), QString::fromLatin1(effect.their_key) };
    if (QRandomGenerator::global()->bounded(2) == 0)
        std::swap(keys[0], keys[1]);
    const double at = SinkRecorder::now();
    if (!jbtest::xdotool(QStringList { "key", "--delay", "0" } + keys))
        std::fprintf(stderr, "xdotool key %s failed\n", qPrintable(keys.join(QLatin1Char(' '))));
    return at;
}

struct Contenders {
    SinkRecorder &ours;
    SinkRecorder &theirs;
    qint64 program_pid;
    const PaplayOnKeys &paplay;
    SchedulingLog &scheduling;
};

// Plays the effect `plays` times on both sides and judges each play; the scheduling of both
// contenders is looked at a second into each play. The next presses come `after` seconds (and up
// to 0.3 s more) after the effect's length.
std::vector<Pair> run_plays(
    const Effect &effect, int plays, int loaded_from, Contenders &c, double after = kAfterEffect)
{
    std::vector<double> requests;
    for (int i = 0; i < plays; ++i) {
        CpuLoad load(i >= loaded_from);
        if (i == loaded_from)
            QTest::qWait(300);
        requests.push_back(press_both(effect));
        QTest::qWait(1000);
        c.scheduling.look(QStringLiteral("paplay"), c.paplay.players());
        c.scheduling.look(QStringLiteral("Jinglebay"), { c.program_pid });
        QTest::qWait(static_cast<int>((effect.seconds + after) * 1000) - 1000
            + QRandomGenerator::global()->bounded(300));
    }
    std::vector<Pair> pairs;
    for (size_t i = 0; i < requests.size(); ++i) {
        const double until = i + 1 < requests.size() ? requests[i + 1]
                                                     : requests[i] + effect.seconds + kAfterEffect;
        pairs.push_back({ judge_arrival(c.ours, requests[i], until, effect.sound),
            judge_arrival(c.theirs, requests[i], until, effect.sound) });
    }
    return pairs;
}

// Plays the effect on the program's side only, pauses it kPauseAfterMs in and resumes it kPausedMs
// later. paplay has no pause, and PulseAudio's command-line tools cannot cork one stream.
std::vector<PausedArrival> run_pauses(const Effect &effect, int plays, Contenders &c)
{
    std::vector<double> requests;
    for (int i = 0; i < plays; ++i) {
        requests.push_back(SinkRecorder::now());
        if (!jbtest::xdotool({ "key", "--delay", "0", effect.our_key }))
            std::fprintf(stderr, "xdotool key %s failed\n", effect.our_key);
        for (const bool pause : { true, false }) {
            QTest::qWait(pause ? kPauseAfterMs : kPausedMs);
            if (!jbtest::xdotool({ "key", "--delay", "0", kOurPauseKey }))
                std::fprintf(stderr, "xdotool key %s failed\n", kOurPauseKey);
        }
        QTest::qWait(static_cast<int>((effect.seconds + kAfterEffect) * 1000) - kPauseAfterMs
            + QRandomGenerator::global()->bounded(300));
    }
    std::vector<PausedArrival> paused;
    for (size_t i = 0; i < requests.size(); ++i) {
        const double until = i + 1 < requests.size()
            ? requests[i + 1]
            : requests[i] + effect.seconds + kPausedMs / 1000.0 + kAfterEffect;
        paused.push_back(judge_pause(c.ours, requests[i], until, effect.sound));
    }
    return paused;
}

struct PauseSummary {
    int plays = 0;
    int judged = 0;
    int within = 0; // resumed within kResumeTolerance of where the pause was heard
    double worst_ms = 0; // repeated (+) or lost (-), the largest
    std::vector<double> repeated_ms;
    QStringList unjudged; // why
};

PauseSummary summarise_pauses(const std::vector<PausedArrival> &plays)
{
    PauseSummary s;
    for (const PausedArrival &a : plays) {
        ++s.plays;
        if (!a.judged) {
            s.unjudged << QString::fromLatin1(a.unjudged);
            continue;
        }
        ++s.judged;
        const double repeated = a.repeated_ms();
        s.repeated_ms.push_back(repeated);
        s.within += std::fabs(repeated) <= kResumeTolerance;
        if (std::fabs(repeated) > std::fabs(s.worst_ms))
            s.worst_ms = repeated;
    }
    return s;
}

void print_pauses(const char *who, const PauseSummary &s)
{
    QStringList each;
    for (const double ms : s.repeated_ms)
        each << QString::number(ms, 'f', 1);
    std::printf("  %-10s %d/%d judged, %d within %.0f ms, worst %+.1f ms; each: %s\n", who,
        s.judged, s.plays, s.within, kResumeTolerance, s.worst_ms, qPrintable(each.join(' ')));
    QStringList why = s.unjudged;
    why.removeDuplicates();
    if (!why.isEmpty())
        std::printf("    not judged: %s\n", qPrintable(why.join(QStringLiteral("; "))));
    std::fflush(stdout);
}

struct Summary {
    int plays = 0;
    int unheard = 0;
    int with_holes = 0;
    int damaged = 0;
    int holes = 0;
    double longest_hole_ms = 0;
    double worst_length_error_ms = 0;
    int heads_lost = 0;
    int tails_lost = 0;
    int heads_short = 0; // lacking kHeadTolerance or more, or not the file's opening at all
    double worst_head_ms = 0;
    PlayResults latency; // for its median and p95
};

Summary summarise(const std::vector<Pair> &pairs, bool ours, double tolerance_ms, size_t from = 0,
    size_t to = SIZE_MAX)
{
    Summary s;
    for (size_t i = from; i < std::min(to, pairs.size()); ++i) {
        const EffectArrival &a = ours ? pairs[i].ours : pairs[i].theirs;
        ++s.plays;
        s.damaged += a.damaged(tolerance_ms);
        if (!a.heard) {
            ++s.unheard;
            continue;
        }
        s.latency.latencies_ms.push_back(a.latency_ms);
        s.with_holes += a.holes > 0;
        s.heads_lost += a.head_lost;
        s.heads_short += !(a.head_missing_ms < kHeadTolerance);
        s.worst_head_ms = std::isnan(a.head_missing_ms)
            ? a.head_missing_ms
            : std::max(s.worst_head_ms, a.head_missing_ms);
        s.tails_lost += a.tail_lost;
        s.holes += a.holes;
        s.longest_hole_ms = std::max(s.longest_hole_ms, a.longest_hole_ms);
        if (std::fabs(a.length_error_ms()) > std::fabs(s.worst_length_error_ms))
            s.worst_length_error_ms = a.length_error_ms();
    }
    return s;
}

void print_summary(const char *who, const char *when, const Summary &s)
{
    std::printf("  %-10s %-7s %7.0f %7.0f %5d/%-3d %5d %9.1f %5d %12.1f %5d   %d, %d   %5d %7.1f\n",
        who, when, s.latency.median(), s.latency.p95(), s.with_holes, s.plays, s.holes,
        s.longest_hole_ms, s.unheard, s.worst_length_error_ms, s.damaged, s.heads_lost,
        s.tails_lost, s.heads_short, s.worst_head_ms);
    std::fflush(stdout);
}

void print_header(const char *title)
{
    std::printf("%s\n  %-10s %-7s %7s %7s %9s %5s %9s %5s %12s %5s  %s  %s\n", title, "program",
        "CPU", "median", "p95", "w/holes", "holes", "longest", "unheard", "worst length",
        "damaged", "head, tail lost", "heads short, worst");
    std::printf("  %-10s %-7s %7s %7s %9s %5s %9s %5s %12s %26s %7s\n", "", "", "ms", "ms", "", "",
        "ms", "", "error ms", ">= 2 ms", "ms");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto option = [&](const char *name, int fallback) {
        const int at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? std::max(1, args.at(at + 1).toInt()) : fallback;
    };
    const int short_plays = option("--plays", 30);
    const int long_seconds = option("--long-seconds", 600);
    const int passes_at = args.indexOf(QLatin1String("--passes"));
    const QStringList passes = passes_at >= 0 && passes_at + 1 < args.size()
        ? args.at(passes_at + 1).split(QLatin1Char(','))
        : QStringList { "4s", "soon", "pause", "10s", "long" };
    QElapsedTimer whole;
    whole.start();

    jbtest::JinglebayDesk desk;
    if (!desk.start_real_parts() || !desk.set_up()) {
        std::fprintf(stderr, "the desk does not start: %s\n", qPrintable(desk.error()));
        return 1;
    }
    QStringList fifos;
    if (!add_pipe_sinks(desk.work_dir(), { kOurSink, kTheirSink }, &fifos)) {
        std::fprintf(stderr, "the pipe sinks do not start\n");
        return 1;
    }
    SinkRecorder ours;
    SinkRecorder theirs;
    if (!ours.start_fifo(fifos[0]) || !theirs.start_fifo(fifos[1])) {
        std::fprintf(stderr, "the pipe sinks' FIFOs cannot be read\n");
        return 1;
    }

    QElapsedTimer making;
    making.start();
    Effect effects[] = {
        { "sweep4", 4, 112, "ctrl+shift+alt+F1", "ctrl+shift+alt+F5", "F5", {}, {}, {} },
        { "sweep10", 10, 113, "ctrl+shift+alt+F2", "ctrl+shift+alt+F6", "F6", {}, {}, {} },
        { "sweep_long", static_cast<double>(long_seconds), 114, "ctrl+shift+alt+F3",
            "ctrl+shift+alt+F7", "F7", {}, {}, {} },
    };
    QVector<jbtest::MenuEffect> menu;
    QVector<jbtest::Favourite> favourites;
    QVector<PaplayOnKeys::Binding> bindings;
    for (Effect &effect : effects) {
        effect.mp3 = desk.effect_path(QStringLiteral("%1.mp3").arg(effect.name));
        effect.wav = QDir(desk.work_dir()).filePath(QStringLiteral("%1.wav").arg(effect.name));
        if (!make_sweep(effect.mp3, effect.wav, effect.seconds)) {
            std::fprintf(stderr, "cannot make the %s effect\n", effect.name);
            return 1;
        }
        const QVector<float> decoded = audiotest::ffmpeg_decode(effect.mp3, 48000);
        effect.sound = effect_sound(std::vector<float>(decoded.cbegin(), decoded.cend()));
        const QString md5 = file_md5(effect.mp3);
        menu.push_back({ QString::fromLatin1(effect.name), md5, "sounds" });
        favourites.push_back({ md5, jbtest::ctrl_shift_alt, effect.vk });
        bindings.push_back({ QStringLiteral("control+shift+alt + %1").arg(effect.their_xbindkeys),
            kTheirSink, effect.wav });
    }
    std::printf("effects made in %.1f s: sweeps sounding %.1f, %.1f and %.1f ms\n",
        making.elapsed() / 1000.0, effects[0].sound.sounding_ms, effects[1].sound.sounding_ms,
        effects[2].sound.sounding_ms);

    StandInServer server;
    if (!server.start(jbtest::menu_scenario({ { "sounds", menu } }))) {
        std::fprintf(
            stderr, "the stand-in server does not start: %s\n", qPrintable(server.error()));
        return 1;
    }
    desk.fresh_appdata();
    desk.seed({ { "current_device_enable", kOurSink }, { "player_play_shortcut_mod", "7" },
                  { "player_play_shortcut_key", QString::number(kOurPauseVk) } },
        favourites);
    PaplayOnKeys paplay;
    if (!paplay.start(desk.work_dir(), bindings, "F7")) {
        std::fprintf(stderr, "xbindkeys does not hold its keys\n");
        return 1;
    }
    jbtest::JinglebayProcess run;
    if (!run.start_with_window(desk, server.base_url())
        || !QTest::qWaitFor(
            [] { return jbtest::key_grabbed_elsewhere("F3", jbtest::x_ctrl_shift_alt); }, 10000)) {
        std::fprintf(stderr, "Jinglebay does not hold its keys\n");
        return 1;
    }
    SchedulingLog scheduling;
    double short_p95 = NAN; // of the 4 s effect pressed well after the previous one
    Contenders contenders { ours, theirs, run.pid(), paplay, scheduling };
    // One play first, not counted: both sides' first start (libraries, the stream) is another
    // benchmark's subject.
    QTest::qWait(500);
    const std::vector<Pair> first = run_plays(effects[0], 1, 1, contenders);
    if (!first.front().ours.heard || !first.front().theirs.heard) {
        std::fprintf(stderr,
            "the first play was not heard on %s: the sinks are not the ones "
            "the contenders play on\n",
            first.front().ours.heard ? kTheirSink : kOurSink);
        return 1;
    }

    std::printf("\nlong effects at twin pipe sinks (system clock, SCHED_RR %d), read directly; "
                "Jinglebay and paplay pressed in one xdotool run; key to first sound "
                "(xdotool's own ~24 ms included)\n",
        kSinkPriority);
    QElapsedTimer pass_time;
    pass_time.start();
    const size_t half = static_cast<size_t>(short_plays / 2);
    int missed = 0;
    // The two 4 s passes: pressed well after the previous effect, and soon after it.
    for (const bool soon : { false, true }) {
        if (!passes.contains(QLatin1String(soon ? "soon" : "4s")))
            continue;
        pass_time.restart();
        const std::vector<Pair> short_pairs = run_plays(effects[0], short_plays, short_plays / 2,
            contenders, soon ? kSoonAfterEffect : kAfterEffect);
        const double short_seconds = pass_time.restart() / 1000.0;
        print_header(soon ? "4 s sweep, pressed 0.6-0.9 s after the previous one ended"
                          : "4 s sweep, pressed 1.6-1.9 s after the previous one ended");
        print_summary("Jinglebay", "idle", summarise(short_pairs, true, kLengthTolerance4s, 0, half));
        print_summary("Jinglebay", "loaded", summarise(short_pairs, true, kLengthTolerance4s, half));
        print_summary("paplay", "idle", summarise(short_pairs, false, kLengthTolerance4s, 0, half));
        print_summary("paplay", "loaded", summarise(short_pairs, false, kLengthTolerance4s, half));
        const Summary short_ours = summarise(short_pairs, true, kLengthTolerance4s);
        const Summary short_theirs = summarise(short_pairs, false, kLengthTolerance4s);
        std::printf("  (%d plays each, the last %d beside busy loops; pass took %.0f s)\n",
            short_plays, short_plays - short_plays / 2, short_seconds);
        if (!soon)
            short_p95 = short_ours.latency.p95();
        const char *when = soon ? "pressed 0.6 s after" : "pressed 1.6 s after";
        missed += bench_report(
            qPrintable(QStringLiteral("4 s effect, %1: plays damaged (hole, or length off > 3 ms)")
                           .arg(QLatin1String(when))),
            short_ours.damaged, "plays", short_theirs.damaged, "<= 1 in 30, half loaded",
            short_ours.damaged <= std::max(1, short_plays / 30));
        missed += bench_report(
            qPrintable(QStringLiteral("4 s effect, %1: heads lacking 2 ms or more")
                           .arg(QLatin1String(when))),
            short_ours.heads_short, "plays", short_theirs.heads_short, "<= 1 in 30, half loaded",
            short_ours.heads_short <= std::max(1, short_plays / 30));
    }

    if (passes.contains(QLatin1String("pause"))) {
        pass_time.restart();
        const std::vector<PausedArrival> paused = run_pauses(effects[0], 10, contenders);
        std::printf("4 s sweep paused %.1f s in, resumed %.1f s later: heard twice (+) or never "
                    "(-) at the resume (pass took %.0f s); paplay has no pause\n",
            kPauseAfterMs / 1000.0, kPausedMs / 1000.0, pass_time.restart() / 1000.0);
        const PauseSummary ours_paused = summarise_pauses(paused);
        print_pauses("Jinglebay", ours_paused);
        missed += bench_report("pause then resume: resumes within 5 ms of where the pause was heard",
            ours_paused.within, "of 10", NAN, "10 of 10", ours_paused.within == ours_paused.plays);
    }

    if (passes.contains(QLatin1String("10s"))) {
        pass_time.restart();
        const std::vector<Pair> ten_pairs = run_plays(effects[1], 3, 3, contenders);
        const double ten_seconds = pass_time.restart() / 1000.0;
        print_header("10 s sweep");
        print_summary("Jinglebay", "idle", summarise(ten_pairs, true, kLengthTolerance4s));
        print_summary("paplay", "idle", summarise(ten_pairs, false, kLengthTolerance4s));
        std::printf("  (3 plays each; pass took %.0f s)\n", ten_seconds);
        std::fflush(stdout);
    }
    if (!passes.contains(QLatin1String("long"))) {
        std::printf("whole benchmark took %.0f s\n", whole.elapsed() / 1000.0);
        return missed == 0 ? 0 : 1;
    }
    pass_time.restart();

    // The long effect, once on each side, at the same time.
    const Effect &long_effect = effects[2];
    const double long_request = press_both(long_effect);
    QTest::qWait(3000);
    scheduling.look(QStringLiteral("paplay"), paplay.players());
    scheduling.look(QStringLiteral("Jinglebay"), { run.pid() });
    const ThreadScheduling program_while_long = thread_scheduling(run.pid());
    const ThreadScheduling server_while_long = thread_scheduling(pulse_pid());
    QTest::qWait(static_cast<int>((long_effect.seconds + kAfterEffect) * 1000) - 3000);
    const double long_until = long_request + long_effect.seconds + kAfterEffect + 1;
    QTest::qWait(1000);
    const EffectArrival long_ours
        = judge_arrival(ours, long_request, long_until, long_effect.sound);
    const EffectArrival long_theirs
        = judge_arrival(theirs, long_request, long_until, long_effect.sound);
    const double long_pass_seconds = pass_time.restart() / 1000.0;
    std::printf("%g-minute sweep (%.1f ms of sound in the file), one play each at the same time\n",
        long_effect.seconds / 60, long_effect.sound.sounding_ms);
    for (const auto &[who, a] :
        { std::pair { "Jinglebay", long_ours }, std::pair { "paplay", long_theirs } })
        std::printf("  %-10s first sound %6.0f ms, %d holes (longest %.1f ms), sounded %.1f ms "
                    "(%+.1f ms against the file)%s%s%s\n",
            who, a.latency_ms, a.holes, a.longest_hole_ms, a.sounding_ms, a.length_error_ms(),
            a.heard ? "" : ", never heard", a.head_lost ? ", head lost" : "",
            a.tail_lost ? ", tail lost" : "");
    std::printf("  (pass took %.0f s)\n", long_pass_seconds);
    std::printf("  Jinglebay's log: %lld lines telling of an underrun\n",
        static_cast<long long>(run.output().count(QStringLiteral("underrun"))));

    std::printf("\nreal-time scheduling, looked at while the effects played:\n");
    std::printf("  Jinglebay: %s; during the long effect %s\n",
        qPrintable(scheduling.summary(QStringLiteral("Jinglebay"))),
        qPrintable(program_while_long.summary()));
    std::printf("  paplay: %s\n", qPrintable(scheduling.summary(QStringLiteral("paplay"))));
    std::printf("  sound server: %s\n", qPrintable(server_while_long.summary()));
    std::printf("whole benchmark took %.0f s\n", whole.elapsed() / 1000.0);
    std::fflush(stdout);

    missed += bench_report("10-min effect: holes of 2 ms or more (vs paplay)", long_ours.holes,
        "holes", long_theirs.holes, "0", long_ours.heard && long_ours.holes == 0);
    missed += bench_report("10-min effect: sounded minus file length (vs paplay)",
        long_ours.length_error_ms(), "ms", long_theirs.length_error_ms(), "within 20 ms",
        long_ours.heard && std::fabs(long_ours.length_error_ms()) <= kLengthTolerance10min);
    missed += bench_report("10-min effect: key to first sound (vs own 4 s p95)",
        long_ours.latency_ms, "ms", short_p95, "<= 4 s effect's p95",
        long_ours.heard && long_ours.latency_ms <= short_p95);
    return missed == 0 ? 0 : 1;
}
