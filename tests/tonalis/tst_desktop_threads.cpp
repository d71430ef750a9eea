// The desktop is asked from the watcher thread and the GUI thread at once while the model
// changes: every answer is whole (run under ThreadSanitizer too).
#include "Desktop.h"
#include "DesktopConstants.h"
#include "SimulatedDesktop.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace ko::platform;

class TestDesktopThreads : public QObject {
    Q_OBJECT

private slots:
    void queries_while_the_model_changes();
};

void TestDesktopThreads::queries_while_the_model_changes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString scenario = dir.filePath(QStringLiteral("desktop.json"));
    auto writeScenario = [&](int generation) {
        QFile file(scenario);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral(R"({"density": %1,
            "processes": [{"pid": 1, "exe": "a.exe"}, {"pid": 2, "exe": "b.exe"},
                          {"pid": 3, "exe": "c.exe"}],
            "windows": [{"id": 1, "pid": 1, "title": "one"}, {"id": 2, "pid": 2, "title": "two"},
                        {"id": 3, "pid": 3, "title": "three"}],
            "tray": [{"path": "x", "tooltip": "y"}]})")
                       .arg(96 + generation % 2 * 48)
                       .toUtf8());
    };
    writeScenario(0);

    SimulatedDesktop simulated;
    simulated.watchScenarioFile(scenario);
    setDesktop(&simulated);

    // Each model change keeps three processes with one top-level window each, so every whole
    // answer has three entries.
    std::atomic<bool> stop { false };
    std::atomic<int> posts { 0 };
    std::atomic<int> torn { 0 };
    auto query = [&] {
        const std::unique_ptr<DesktopTray> tray = desktop().openTray();
        while (!stop.load()) {
            const auto processes = desktop().processes();
            if (!processes || processes->size() != 3)
                ++torn;
            const QVector<WindowEntry> windows = desktop().topLevelWindows();
            if (windows.size() != 3)
                ++torn;
            for (const WindowEntry &window : windows) {
                desktop().childWindows(window.id);
                desktop().rootWindow(window.id);
                desktop().postMessage(window.id, WM_LBUTTONDOWN, MK_LBUTTON, 0);
                ++posts;
            }
            const int dpi = desktop().logicalDpi();
            if (dpi != 96 && dpi != 144)
                ++torn;
            if (tray)
                tray->buttons();
        }
    };
    // Standard threads: ThreadSanitizer sees their joins (Qt's own are not instrumented).
    std::thread watcher(query);
    std::thread gui(query);
    QTRY_VERIFY(posts.load() > 0); // both ask while the model changes

    const int rounds = 500;
    for (int round = 0; round < rounds; ++round) {
        const quint32 pid = simulated.processes()->at(round % 3).pid;
        simulated.restartProcess(pid);
        const WindowId top = simulated.topLevelWindows().at(0).id;
        const WindowId child = simulated.addWindow({ NO_WINDOW, 0, false, true, "c", "c" }, top);
        simulated.showWindow(top, round % 2 ? SW_HIDE : SW_RESTORE);
        simulated.setPostError(child, 5);
        simulated.removeWindow(child);
        if (round % 100 == 0)
            writeScenario(round / 100);
    }
    stop = true;
    watcher.join();
    gui.join();
    setDesktop(nullptr);

    QCOMPARE(torn.load(), 0);
    // Every post of both threads and every show call are in the journal.
    QCOMPARE(simulated.journal().size(), posts.load() + rounds);
}

QTEST_GUILESS_MAIN(TestDesktopThreads)
#include "tst_desktop_threads.moc"
