// One player-watcher cycle on a simulated desktop with 50 top-level windows and all ten players
// running, their titles 255 characters long without the Kugou and Kuwo markers (the worst case
// of the de-rotation). Prints the time per cycle and its share of one core at one cycle every
// 2 s; the aim is under 1 %.
//
// A second row: the same players among 3000 top-level windows on a desktop read from a
// scenario file (as the program's TONALIS_DESKTOP gives it), which stays as it is: the cycle's
// share of a core and the bytes it reads.

#include "BenchReport.h"
#include "KoDataBus.h"
#include "ProcessIo.h"
#include "SimulatedDesktop.h"
#include "TnPlayerNames.h"
#include "TnTitleEnum.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kTopLevelWindows = 50;
constexpr int kCycles = 200;
constexpr int kRuns = 5;
constexpr double kCycleSeconds = 2.0;
constexpr double kAimPercent = 1.0;
constexpr int kFileBackedWindows = 3000;
constexpr int kFileBackedCycles = 20;

QString long_title(int cycle, int player)
{
    QString title = QStringLiteral("Singer %1 - Song %2 ").arg(player).arg(cycle);
    // Pads the title with letters that cycle from 'a' to 'z' by position until it reaches the
    // platform's maximum length, then cuts it to that length. For example, "Singer 0 - Song 0 "
    // has 18 characters, so the first letter added is 'a' + 18, which is 's'.
    while (title.size() < ko::platform::WINDOW_TITLE_MAX_CHARS)
        title += QLatin1Char('a' + title.size() % 26);
    return title.left(ko::platform::WINDOW_TITLE_MAX_CHARS);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir appdata;
    // Points APPDATA at the temporary folder, so anything the program reads or writes under
    // APPDATA stays inside it.
    qputenv("APPDATA", appdata.path().toUtf8());

    ko::platform::SimulatedDesktop desktop;
    ko::platform::setDesktop(&desktop);

    using namespace tn_player;
    // Pairs each player's executable name with the class of its main window. The same table later
    // builds the file-backed scenario, so both desktops hold the same players.
    const struct {
        QString exe;
        QString window_class;
    } players[] = {
        { kugou, "kugou_ui" },
        { qqmusic, "TXGuiFoundation" },
        { cloudmusic, "OrpheusBrowserHost" },
        { wesing, "TXGuiFoundation" },
        { kuwo, "kwmusicmaindlg" },
        { baidu, "#32770" },
        { xiami, "XiamiHome" },
        { foobar, "{97E27FAA-C0B3-4b8e-A693-ED7881E99FC1}" },
    };
    QVector<ko::platform::WindowId> title_windows;
    for (const auto &player : players) {
        ko::platform::WindowEntry window;
        window.pid = desktop.startProcess(player.exe);
        window.class_name = player.window_class;
        // The current size of title_windows is the player's index, which matches the index p the
        // timing loop passes to long_title.
        window.title = long_title(0, title_windows.size());
        title_windows.append(desktop.addWindow(window));
    }
    desktop.startProcess(banzou);
    ko::platform::TrayButton mvbox_button;
    mvbox_button.exe_path = QStringLiteral("C:\\MvBox\\MvBoxPlayer.exe");
    mvbox_button.tooltip = QStringLiteral("歌名 演唱:歌手");
    // Puts twenty empty tray buttons in front of the MvBox button, so the MvBox button is the last
    // one the tray walk reaches.
    desktop.setTray(
        QVector<ko::platform::TrayButton>(20, ko::platform::TrayButton {}) << mvbox_button);
    const quint32 other = desktop.startProcess(QStringLiteral("explorer.exe"));
    // The players' windows count towards kTopLevelWindows, so explorer only fills the rest, up to
    // 50 top-level windows.
    while (desktop.childWindows(ko::platform::NO_WINDOW).size() < kTopLevelWindows) {
        ko::platform::WindowEntry window;
        window.pid = other;
        window.class_name = QStringLiteral("CabinetWClass");
        window.title = long_title(0, 99);
        desktop.addWindow(window);
    }

    TnTitleEnum watcher;
    // Stops the watcher's own timers, so cycles run only when the loop below calls them.
    for (QTimer *timer : watcher.findChildren<QTimer *>())
        timer->stop();
    int published = 0;
    QObject::connect(
        KoDataBus::instance(), &KoDataBus::app_change_signal, [&](TnAppInfo *) { ++published; });

    double best = 1e9;
    int cycle = 0;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        qint64 spent = 0;
        // cycle keeps counting across runs, so every call gets titles it has not seen before.
        for (int i = 0; i < kCycles; ++i, ++cycle) {
            // A new song every cycle, so that every cycle normalises and publishes.
            for (int p = 0; p < title_windows.size(); ++p)
                desktop.setWindowTitle(title_windows.at(p), long_title(cycle, p));
            // Starts the timer after the titles are rewritten, so rewriting them is not counted in
            // the cycle's time.
            timer.start();
            watcher.refresh_windows_window();
            spent += timer.nsecsElapsed();
        }
        // Keeps the lowest mean per cycle over the runs. For example, 200 µs per cycle gives a
        // share of 0.0002 / 2 × 100 = 0.01 %, while the 1 % aim allows 20,000 µs.
        best = std::min(best, static_cast<double>(spent) / kCycles / 1e9);
    }

    const int windows = desktop.childWindows(ko::platform::NO_WINDOW).size();
    const double share = best / kCycleSeconds * 100.0;
    std::printf("watcher cycle: %d top-level windows, 10 players, 255-character titles\n", windows);
    std::printf("  ours: %.1f us per cycle = %.3f %% of one core at one cycle every %.0f s\n",
        best * 1e6, share, kCycleSeconds);
    std::printf("  aim:  under %.1f %% (%.0f us per cycle); %d publications seen\n", kAimPercent,
        kAimPercent / 100.0 * kCycleSeconds * 1e6, published);

    // The file-backed desktop: the ten players' processes and windows, then other windows.
    QJsonArray processes;
    QJsonArray top_level;
    qint64 next_id = 1;
    for (const auto &player : players) {
        // Derives the players' pids from next_id (101, 102, ...), so they never clash with pid 99,
        // which explorer uses below.
        const qint64 pid = 100 + next_id;
        processes.append(QJsonObject { { "pid", pid }, { "exe", player.exe } });
        top_level.append(QJsonObject { { "id", next_id++ }, { "pid", pid },
            { "class", player.window_class }, { "title", long_title(0, int(next_id)) } });
    }
    processes.append(QJsonObject { { "pid", 99 }, { "exe", "explorer.exe" } });
    // The players' entries count towards the 3000 windows, so explorer fills only the remainder.
    while (top_level.size() < kFileBackedWindows)
        top_level.append(QJsonObject { { "id", next_id++ }, { "pid", 99 },
            { "class", "CabinetWClass" }, { "title", long_title(0, 99) } });
    const QString scenario_path = appdata.filePath(QStringLiteral("desktop.json"));
    QFile scenario(scenario_path);
    if (!scenario.open(QIODevice::WriteOnly))
        return 1;
    const QByteArray json
        = QJsonDocument(QJsonObject { { "processes", processes }, { "windows", top_level } })
              .toJson(QJsonDocument::Compact);
    scenario.write(json);
    // A file changed a moment ago is read on every query; the program's file is older.
    scenario.setFileTime(
        QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
    scenario.close();

    // The file-backed desktop becomes the current desktop before the second watcher is built.
    ko::platform::SimulatedDesktop file_desktop;
    file_desktop.watchScenarioFile(scenario_path);
    ko::platform::setDesktop(&file_desktop);
    double file_best = 1e9;
    qint64 file_read = 0;
    {
        // Built in its own scope, so it is destroyed before the desktop is reset below.
        TnTitleEnum file_watcher;
        for (QTimer *timer : file_watcher.findChildren<QTimer *>())
            timer->stop();
        for (int run = 0; run < kRuns; ++run) {
            QElapsedTimer timer;
            // Reads the process's byte counter before each run, so the difference covers only this
            // run's cycles. Each run overwrites file_read, so the last run's figure per cycle is
            // the one printed.
            const qint64 read_before = kotest::bytes_read_by_process();
            timer.start();
            for (int i = 0; i < kFileBackedCycles; ++i)
                file_watcher.refresh_windows_window();
            file_best = std::min(
                file_best, static_cast<double>(timer.nsecsElapsed()) / kFileBackedCycles / 1e9);
            file_read = (kotest::bytes_read_by_process() - read_before) / kFileBackedCycles;
        }
    }
    const double file_share = file_best / kCycleSeconds * 100.0;
    std::printf("watcher cycle: %d top-level windows from a %d-byte scenario file\n",
        file_desktop.childWindows(ko::platform::NO_WINDOW).size(), int(json.size()));
    std::printf("  ours: %.1f us per cycle = %.3f %% of one core; %lld bytes read per cycle\n",
        file_best * 1e6, file_share, static_cast<long long>(file_read));
    // Clears the current desktop while both simulated desktops still exist.
    ko::platform::setDesktop(nullptr);

    const int first = bench_report("Tonalis watcher cycle, share of one core", share, "%", NAN,
        "< 1 % at one every 2 s", share < kAimPercent);
    const int second
        = bench_report("Tonalis watcher cycle, 3000 windows from a file, share of one core",
            file_share, "%", NAN, "< 1 % at one every 2 s", file_share < kAimPercent);
    // The result is nonzero when either report returned nonzero.
    return first | second;
}
