// Key-to-sound latency of the real Jinglebay program, beside what a Linux user would set up
// instead: xbindkeys starting paplay on a key. Both run under Xvfb on the same PulseAudio null
// sink; a favourite of Jinglebay is on Ctrl+Shift+Alt+F1, xbindkeys has Ctrl+Shift+Alt+F2, and
// the presses (`xdotool key`) alternate between the two in a random order, a random 0.6-0.8 s
// apart. Each press is timed from the start of xdotool to the first sample above the silence
// at the sink's monitor, recorded with parec at 10 ms (SinkRecorder.h dates each press against
// the sink's clock near it).
//
// xdotool and the X server take about 24 ms of every figure, on both sides, which pulls every
// ratio towards 1. So a third contender is interleaved with the two, in the same random order:
// a small X client of the benchmark's own (KeyDelivery.h) holding Ctrl+Shift+Alt+F3, which only
// dates its KeyPress. That is the key's delivery alone, and each contender's own share is its
// total minus the delivery's median in the same pass. (The delivery cannot be paired with each
// press itself: a grabbed key goes to the grabbing client only, and the X extension that reports
// every key to a bystander has no headers on the build machine. The delivery's spread is
// printed; it is a few milliseconds, so shifting by its median keeps the shares' p95 honest.)
//
// Passes: the machine idle, then beside busy loops on half the cores. Before them, the first
// press after the program has started. After them, presses after a quiet spell long enough for
// the program to have stopped its stream, and the idle cost of the program and of the sound
// server over a minute (CPU and wake-ups) beside the figures of the previous engine. The test
// server's own streams of silence keep the sound server busy, so its cost is measured before
// the program starts too, and the program's share is the difference. Whether each contender ran
// with real-time scheduling is looked at while it played (paplay a moment after its presses).
//
// Aims, in each pass, on the totals and on the shares alike: Jinglebay's median at most 1.5x
// paplay's and its p95 at most 2x paplay's; at most 2 dropouts in 100 presses (PlayJudge.h);
// the first press at most 2x the idle median; the idle cost of program and server together
// under 2 % of one core.
#include "AudioTestFiles.h"
#include "BenchReport.h"
#include "CpuLoad.h"
#include "EffectMenu.h"
#include "JinglebayRun.h"
#include "KeyDelivery.h"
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

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kToneSeconds = 0.2;
constexpr int kVkF1 = 112;
constexpr const char *kJinglebayKey = "ctrl+shift+alt+F1";
constexpr const char *kPaplayKey = "ctrl+shift+alt+F2";
constexpr const char *kDeliveryKey = "ctrl+shift+alt+F3";
constexpr int kIdleSeconds = 60;
constexpr int kQuietPresses = 8;
constexpr int kQuietMs = 4500; // longer than the program keeps an unused stream running
// The previous engine's idle cost after plays, program and sound server, measured the same way.
constexpr double kPreviousProgramCpu = 0.69;
constexpr double kPreviousServerCpu = 1.1;
constexpr double kPreviousWakeups = 390;

struct Pass {
    PlayResults jinglebay;
    PlayResults paplay;
    PlayResults delivery; // the key alone, to the benchmark's own X client

    // A contender's own share: its figure less the key's delivery (median) in the same pass.
    double share(const PlayResults &r, double percentile) const
    {
        return r.percentile(percentile) - delivery.median();
    }
};

// CPU time (ticks, the process's own figure, which keeps what ended threads used) and context
// switches of a process, summed over its living threads.
struct ProcessCost {
    long long ticks = 0;
    long long switches = 0;
};

// The fields of a stat file after the command's closing parenthesis (state is the first).
QList<QByteArray> stat_fields(const QString &path)
{
    QFile stat(path);
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}

ProcessCost cost_of(qint64 pid)
{
    ProcessCost cost;
    const QList<QByteArray> fields = stat_fields(QStringLiteral("/proc/%1/stat").arg(pid));
    if (fields.size() > 13) // utime and stime, fields 14 and 15
        cost.ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    const QString base = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(base + QLatin1Char('/') + task + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.contains("ctxt_switches:"))
                cost.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return cost;
}

double press(jbtest::JinglebayDesk &desk, const char *keys)
{
    const double at = SinkRecorder::now();
    if (!desk.display().send_keys({ QString::fromLatin1(keys) }))
        std::fprintf(stderr, "%s\n", qPrintable(desk.display().error()));
    return at;
}

struct Bench {
    jbtest::JinglebayDesk &desk;
    SinkRecorder &recorder;
    const KeyDelivery &delivery;
    const PaplayOnKeys &paplay;
    qint64 program_pid;
    SchedulingLog &scheduling;
};

Pass run_pass(Bench &bench, int presses, bool loaded)
{
    enum Contender { jinglebay, paplay, delivery };
    std::vector<double> requests[3];
    {
        CpuLoad load(loaded);
        QTest::qWait(500);
        for (int i = 0; i < presses; ++i) {
            Contender order[] = { jinglebay, paplay, delivery };
            std::shuffle(std::begin(order), std::end(order), *QRandomGenerator::global());
            for (const Contender who : order) {
                const int pause = 600 + QRandomGenerator::global()->bounded(200);
                const char *keys[] = { kJinglebayKey, kPaplayKey, kDeliveryKey };
                requests[who].push_back(press(bench.desk, keys[who]));
                if (who != delivery) {
                    // Its sound has started by now; it plays on for a while.
                    QTest::qWait(150);
                    if (who == paplay)
                        bench.scheduling.look(QStringLiteral("paplay"), bench.paplay.players());
                    else
                        bench.scheduling.look(QStringLiteral("Jinglebay"), { bench.program_pid });
                    QTest::qWait(pause - 150);
                } else {
                    QTest::qWait(pause);
                }
            }
        }
        QTest::qWait(800);
    }
    Pass pass;
    judge_plays(
        bench.recorder, requests[jinglebay], kToneSeconds, &pass.jinglebay, requests[paplay]);
    judge_plays(bench.recorder, requests[paplay], kToneSeconds, &pass.paplay, requests[jinglebay]);
    for (const double sent : requests[delivery]) {
        ++pass.delivery.plays;
        const double ms = bench.delivery.delivery_ms(sent, sent + 0.6);
        if (std::isnan(ms)) {
            ++pass.delivery.unheard;
            ++pass.delivery.dropouts;
        } else {
            pass.delivery.latencies_ms.push_back(ms);
        }
    }
    return pass;
}

void print_row(const char *who, const char *machine, const PlayResults &r)
{
    std::printf("  %-10s %-6s %7.1f %7.1f %7.1f %5d/%-4d  %d gaps, %d short, %d unheard\n", who,
        machine, r.median(), r.p95(), r.worst(), r.dropouts, r.plays, r.gaps, r.short_ones,
        r.unheard);
    std::fflush(stdout);
}

void print_shares(const char *machine, const Pass &pass)
{
    const double jb_median = pass.share(pass.jinglebay, 0.5);
    const double jb_p95 = pass.share(pass.jinglebay, 0.95);
    const double pa_median = pass.share(pass.paplay, 0.5);
    const double pa_p95 = pass.share(pass.paplay, 0.95);
    std::printf("  own shares, %s (less the delivery's %.1f ms): Jinglebay median %.1f, p95 %.1f; "
                "paplay %.1f, %.1f; ratios %.2f, %.2f\n",
        machine, pass.delivery.median(), jb_median, jb_p95, pa_median, pa_p95,
        jb_median / pa_median, jb_p95 / pa_p95);
    std::fflush(stdout);
}

// Whether Jinglebay's figures in a pass meet the aims against paplay's, totals and shares.
bool pass_met(const Pass &pass, int presses)
{
    const int allowed = std::max(1, 2 * presses / 100);
    return pass.jinglebay.plays == presses && pass.jinglebay.median() <= 1.5 * pass.paplay.median()
        && pass.jinglebay.p95() <= 2.0 * pass.paplay.p95() && pass.jinglebay.dropouts <= allowed
        && pass.delivery.dropouts == 0
        && pass.share(pass.jinglebay, 0.5) <= 1.5 * pass.share(pass.paplay, 0.5)
        && pass.share(pass.jinglebay, 0.95) <= 2.0 * pass.share(pass.paplay, 0.95);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int presses = 50;
    if (const int at = args.indexOf(QStringLiteral("--presses")); at >= 0 && at + 1 < args.size())
        presses = std::max(1, args.at(at + 1).toInt());
    int idle_seconds = kIdleSeconds;
    if (const int at = args.indexOf(QStringLiteral("--idle-seconds"));
        at >= 0 && at + 1 < args.size())
        idle_seconds = std::max(1, args.at(at + 1).toInt());

    jbtest::JinglebayDesk desk;
    if (!desk.start_real_parts() || !desk.set_up()) {
        std::fprintf(stderr, "the desk does not start: %s\n", qPrintable(desk.error()));
        return 1;
    }
    const QString tone = desk.effect_path(QStringLiteral("tone.mp3"));
    const QString wav = QDir(desk.work_dir()).filePath(QStringLiteral("tone.wav"));
    if (!audiotest::make_tone(tone, 440, kToneSeconds)
        || !audiotest::run_ffmpeg({ "-i", tone, wav })) {
        std::fprintf(stderr, "cannot make the test files\n");
        return 1;
    }
    const QString md5 = file_md5(tone);
    StandInServer server;
    if (!server.start(jbtest::menu_scenario({ { "sounds", { { "tone", md5, "sounds" } } } }))) {
        std::fprintf(
            stderr, "the stand-in server does not start: %s\n", qPrintable(server.error()));
        return 1;
    }
    desk.fresh_appdata();
    desk.seed({}, { { md5, jbtest::ctrl_shift_alt, kVkF1 } });

    // xbindkeys in the foreground, starting paplay on the same sink.
    PaplayOnKeys xbindkeys;
    if (!xbindkeys.start(desk.work_dir(), { { "control+shift+alt + F2", "jb_a", wav } }, "F2")) {
        std::fprintf(stderr, "xbindkeys does not hold its key\n");
        return 1;
    }
    KeyDelivery delivery;
    if (!delivery.start("F3", jbtest::x_ctrl_shift_alt)) {
        std::fprintf(stderr, "the delivery client cannot hold its key\n");
        return 1;
    }

    const qint64 server_pid = pulse_pid();
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK)) * idle_seconds;
    const ProcessCost server_alone_before = cost_of(server_pid);
    QTest::qWait(idle_seconds * 1000);
    const ProcessCost server_alone_after = cost_of(server_pid);

    SinkRecorder recorder;
    if (!recorder.start(QStringLiteral("jb_a"))) {
        std::fprintf(stderr, "the recorder does not start\n");
        return 1;
    }
    jbtest::JinglebayProcess run;
    if (!run.start_with_window(desk, server.base_url())
        || !QTest::qWaitFor(
            [] { return jbtest::key_grabbed_elsewhere("F1", jbtest::x_ctrl_shift_alt); }, 10000)) {
        std::fprintf(stderr, "Jinglebay does not hold its key\n");
        return 1;
    }
    QTest::qWait(500);
    PlayResults first;
    const std::vector<double> first_press { press(desk, kJinglebayKey) };
    QTest::qWait(1500);
    judge_plays(recorder, first_press, kToneSeconds, &first);

    std::printf("key to sound at a PulseAudio null sink, %d presses each per pass, alternating, "
                "of a %.0f ms tone (xdotool's own ~24 ms included); delivery: the key alone to an "
                "X client of ours\n",
        presses, kToneSeconds * 1000);
    std::printf(
        "  %-10s %-6s %7s %7s %7s %10s\n", "program", "CPU", "median", "p95", "worst", "dropouts");
    std::printf("  %-10s %-6s %7s %7s %7s\n", "", "", "ms", "ms", "ms");
    SchedulingLog scheduling;
    Bench bench { desk, recorder, delivery, xbindkeys, run.pid(), scheduling };
    QElapsedTimer pass_time;
    pass_time.start();
    const Pass idle = run_pass(bench, presses, false);
    const double idle_seconds_taken = pass_time.restart() / 1000.0;
    print_row("Jinglebay", "idle", idle.jinglebay);
    print_row("paplay", "idle", idle.paplay);
    print_row("delivery", "idle", idle.delivery);
    const Pass loaded = run_pass(bench, presses, true);
    const double loaded_seconds_taken = pass_time.restart() / 1000.0;
    print_row("Jinglebay", "loaded", loaded.jinglebay);
    print_row("paplay", "loaded", loaded.paplay);
    print_row("delivery", "loaded", loaded.delivery);
    std::vector<double> quiet_presses;
    for (int i = 0; i < kQuietPresses; ++i) {
        QTest::qWait(kQuietMs + QRandomGenerator::global()->bounded(300));
        quiet_presses.push_back(press(desk, kJinglebayKey));
    }
    QTest::qWait(800);
    PlayResults quiet;
    judge_plays(recorder, quiet_presses, kToneSeconds, &quiet);
    print_row("Jinglebay", "quiet", quiet);
    std::printf("  ratios to paplay: idle median %.2f, p95 %.2f; loaded median %.2f, p95 %.2f\n",
        idle.jinglebay.median() / idle.paplay.median(), idle.jinglebay.p95() / idle.paplay.p95(),
        loaded.jinglebay.median() / loaded.paplay.median(),
        loaded.jinglebay.p95() / loaded.paplay.p95());
    print_shares("idle", idle);
    print_shares("loaded", loaded);
    std::printf("  quiet share %.1f ms (less the idle delivery's median)\n",
        quiet.median() - idle.delivery.median());
    std::printf(
        "  passes took %.0f s idle, %.0f s loaded\n", idle_seconds_taken, loaded_seconds_taken);
    std::printf("  first press after the start: %.1f ms (%s)\n",
        first.latencies_ms.empty() ? NAN : first.latencies_ms.front(),
        first.latencies_ms.empty() ? "unheard"
            : first.dropouts       ? "with a dropout"
                                   : "whole");
    std::printf("  (quiet: each press after %.1f s without sound, the program's stream stopped)\n",
        kQuietMs / 1000.0);
    std::printf("  real-time scheduling, looked at while they played: Jinglebay %s; paplay %s\n",
        qPrintable(scheduling.summary(QStringLiteral("Jinglebay"))),
        qPrintable(scheduling.summary(QStringLiteral("paplay"))));
    std::fflush(stdout);

    // Idle cost after the plays, without the recorder (a client of the server of our own).
    recorder.stop();
    QTest::qWait(2000);
    const ProcessCost program_before = cost_of(run.pid());
    const ProcessCost server_before = cost_of(server_pid);
    QTest::qWait(idle_seconds * 1000);
    const ProcessCost program_after = cost_of(run.pid());
    const ProcessCost server_after = cost_of(server_pid);
    auto share = [ticks](const ProcessCost &before, const ProcessCost &after) {
        return 100.0 * static_cast<double>(after.ticks - before.ticks) / ticks;
    };
    auto rate = [idle_seconds](const ProcessCost &before, const ProcessCost &after) {
        return static_cast<double>(after.switches - before.switches) / idle_seconds;
    };
    const double program_cpu = share(program_before, program_after);
    // The sound server's cost beyond what it had before the program started.
    const double server_cpu = std::max(
        0.0, share(server_before, server_after) - share(server_alone_before, server_alone_after));
    const double wakeups = rate(program_before, program_after)
        + std::max(
            0.0, rate(server_before, server_after) - rate(server_alone_before, server_alone_after));
    std::printf(
        "\nidle cost after plays over %d s: program %.2f %% + sound server %.2f %% of a core "
        "(the server %.2f %% before the program started, not counted), %.0f wake-ups/s "
        "(previous engine: %.2f %% + %.2f %%, ~%.0f wake-ups/s)\n",
        idle_seconds, program_cpu, server_cpu, share(server_alone_before, server_alone_after),
        wakeups, kPreviousProgramCpu, kPreviousServerCpu, kPreviousWakeups);
    std::fflush(stdout);

    int missed = 0;
    missed += bench_report("key to sound, idle (median, vs xbindkeys+paplay)",
        idle.jinglebay.median(), "ms", idle.paplay.median(),
        "<= 1.5x median, <= 2x p95, dropouts <= 2 in 100", pass_met(idle, presses));
    missed += bench_report("key to sound, loaded (median, vs xbindkeys+paplay)",
        loaded.jinglebay.median(), "ms", loaded.paplay.median(),
        "<= 1.5x median, <= 2x p95, dropouts <= 2 in 100", pass_met(loaded, presses));
    missed += bench_report("own share of key to sound, idle (median, vs paplay's)",
        idle.share(idle.jinglebay, 0.5), "ms", idle.share(idle.paplay, 0.5),
        "<= 1.5x median, <= 2x p95", pass_met(idle, presses));
    missed += bench_report("own share of key to sound, loaded (median, vs paplay's)",
        loaded.share(loaded.jinglebay, 0.5), "ms", loaded.share(loaded.paplay, 0.5),
        "<= 1.5x median, <= 2x p95", pass_met(loaded, presses));
    const double quiet_share = quiet.median() - idle.delivery.median();
    missed += bench_report("key to sound after a quiet spell (median, vs paplay idle)",
        quiet.median(), "ms", idle.paplay.median(), "<= 1.5x median, also shares, no dropout",
        quiet.plays == kQuietPresses && quiet.dropouts == 0
            && quiet.median() <= 1.5 * idle.paplay.median()
            && quiet_share <= 1.5 * idle.share(idle.paplay, 0.5));
    const double first_ms = first.latencies_ms.empty() ? NAN : first.latencies_ms.front();
    missed += bench_report("first key press after start (vs idle median)", first_ms, "ms",
        idle.jinglebay.median(), "<= 2x median",
        first.dropouts == 0 && first_ms <= 2.0 * idle.jinglebay.median());
    missed += bench_report("idle CPU after plays, program + server", program_cpu + server_cpu, "%",
        kPreviousProgramCpu + kPreviousServerCpu, "< 2 % of a core",
        program_cpu + server_cpu < 2.0);
    return missed == 0 ? 0 : 1;
}
