// One plug-in detection on a simulated desktop of 200 top-level windows, each with three levels
// of five children (31,200 windows), the plug-in being the last window of the walk. Prints the
// time per detection and its share of the GUI thread at one detection every 2 s; the aim is
// under 1 %, the share a busy GUI thread can spare without its windows stuttering.

#include "BenchReport.h"
#include "KoDataBus.h"
#include "SimulatedDesktop.h"
#include "TnPluginControl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kTopLevelWindows = 200;
constexpr int kChildren = 5;
constexpr int kLevels = 3;
constexpr int kDetections = 20;
constexpr int kRuns = 5;
constexpr double kPeriodSeconds = 2.0;
constexpr double kAimPercent = 1.0;

void add_children(ko::platform::SimulatedDesktop &desktop, ko::platform::WindowId parent, int level)
{
    if (level > kLevels)
        return;
    for (int i = 0; i < kChildren; ++i) {
        ko::platform::WindowEntry child;
        child.class_name = QStringLiteral("Button");
        add_children(desktop, desktop.addWindow(child, parent), level + 1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ko::platform::SimulatedDesktop desktop;
    ko::platform::setDesktop(&desktop);
    const quint32 pid = desktop.startProcess(QStringLiteral("host.exe"));
    ko::platform::WindowId last = ko::platform::NO_WINDOW;
    for (int i = 0; i < kTopLevelWindows; ++i) {
        ko::platform::WindowEntry window;
        window.pid = pid;
        window.class_name = QStringLiteral("HostWindow");
        last = desktop.addWindow(window);
        add_children(desktop, last, 1);
    }
    // The plug-in replaces nothing: it is one more leaf at the end of the walk.
    ko::platform::WindowEntry plugin;
    plugin.class_name = QStringLiteral("ATEvoPluginWndClass");
    desktop.addWindow(plugin, last);

    TnPluginControl control;
    for (QTimer *timer : control.findChildren<QTimer *>())
        timer->stop();
    int found = 0;
    QObject::connect(KoDataBus::instance(), &KoDataBus::tonal_plugin_enable,
        [&](bool yes, const QString &) { found += yes ? 1 : 0; });

    double best = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kDetections; ++i)
            QMetaObject::invokeMethod(&control, "dect_plugin");
        best = std::min(best, static_cast<double>(timer.nsecsElapsed()) / kDetections / 1e9);
    }

    const int windows = kTopLevelWindows * (1 + 5 + 25 + 125) + 1;
    const double share = best / kPeriodSeconds * 100.0;
    std::printf("plug-in detection: %d windows, %d of %d detections found the plug-in\n", windows,
        found, kRuns * kDetections);
    std::printf("  ours: %.2f ms per detection = %.3f %% of the GUI thread at one every %.0f s\n",
        best * 1e3, share, kPeriodSeconds);
    std::printf("  aim:  under %.1f %% (%.0f ms per detection)\n", kAimPercent,
        kAimPercent / 100.0 * kPeriodSeconds * 1e3);
    ko::platform::setDesktop(nullptr);
    return bench_report("Tonalis plug-in detection, share of the GUI thread", share, "%", NAN,
        "< 1 % at one every 2 s, plug-in always found",
        share < kAimPercent && found == kRuns * kDetections);
}
