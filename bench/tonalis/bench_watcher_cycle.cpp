// One player-watcher cycle on a simulated desktop with 50 top-level windows and all ten players
// running, their titles 255 characters long without the Kugou and Kuwo markers (the worst case
// of the de-rotation). Prints the time per cycle and its share of one core at one cycle every
// 2 s; the aim is under 1 %.

#include "BenchReport.h"
#include "KoDataBus.h"
#include "SimulatedDesktop.h"
#include "TnPlayerNames.h"
#include "TnTitleEnum.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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

QString long_title(int cycle, int player)
{
    QString title = QStringLiteral("Singer %1 - Song %2 ").arg(player).arg(cycle);
    while (title.size() < ko::platform::WINDOW_TITLE_MAX_CHARS)
        title += QLatin1Char('a' + title.size() % 26);
    return title.left(ko::platform::WINDOW_TITLE_MAX_CHARS);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir appdata;
    qputenv("APPDATA", appdata.path().toUtf8());

    ko::platform::SimulatedDesktop desktop;
    ko::platform::setDesktop(&desktop);

    using namespace tn_player;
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
        window.title = long_title(0, title_windows.size());
        title_windows.append(desktop.addWindow(window));
    }
    desktop.startProcess(banzou);
    ko::platform::TrayButton mvbox_button;
    mvbox_button.exe_path = QStringLiteral("C:\\MvBox\\MvBoxPlayer.exe");
    mvbox_button.tooltip = QStringLiteral("歌名 演唱:歌手");
    desktop.setTray(
        QVector<ko::platform::TrayButton>(20, ko::platform::TrayButton {}) << mvbox_button);
    const quint32 other = desktop.startProcess(QStringLiteral("explorer.exe"));
    while (desktop.childWindows(ko::platform::NO_WINDOW).size() < kTopLevelWindows) {
        ko::platform::WindowEntry window;
        window.pid = other;
        window.class_name = QStringLiteral("CabinetWClass");
        window.title = long_title(0, 99);
        desktop.addWindow(window);
    }

    TnTitleEnum watcher;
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
        for (int i = 0; i < kCycles; ++i, ++cycle) {
            // A new song every cycle, so that every cycle normalises and publishes.
            for (int p = 0; p < title_windows.size(); ++p)
                desktop.setWindowTitle(title_windows.at(p), long_title(cycle, p));
            timer.start();
            watcher.refresh_windows_window();
            spent += timer.nsecsElapsed();
        }
        best = std::min(best, static_cast<double>(spent) / kCycles / 1e9);
    }

    const int windows = desktop.childWindows(ko::platform::NO_WINDOW).size();
    const double share = best / kCycleSeconds * 100.0;
    std::printf("watcher cycle: %d top-level windows, 10 players, 255-character titles\n", windows);
    std::printf("  ours: %.1f us per cycle = %.3f %% of one core at one cycle every %.0f s\n",
        best * 1e6, share, kCycleSeconds);
    std::printf("  aim:  under %.1f %% (%.0f us per cycle); %d publications seen\n", kAimPercent,
        kAimPercent / 100.0 * kCycleSeconds * 1e6, published);
    ko::platform::setDesktop(nullptr);
    return bench_report("Tonalis watcher cycle, share of one core", share, "%", NAN,
        "< 1 % at one every 2 s", share < kAimPercent);
}
