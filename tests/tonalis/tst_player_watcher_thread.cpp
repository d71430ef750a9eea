#include "KoDataBus.h"
#include "TestWaits.h"
#include "TnAppInfo.h"
#include "TnPlayerNames.h"
#include "TnTitleEnum.h"
#include "TonalisTestSupport.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <mutex>

// The watcher on a thread of its own, as the main window runs it, while the desktop changes
// under it: its signals arrive queued on this thread with records that can be read, and its stop
// ends the thread.
class TestPlayerWatcherThread : public QObject {
    Q_OBJECT

private slots:
    void signals_arrive_queued_and_stop_ends_the_thread();
};

void TestPlayerWatcherThread::signals_arrive_queued_and_stop_ends_the_thread()
{
    QTemporaryDir appdata;
    qputenv("APPDATA", appdata.path().toUtf8());
    ScopedDesktop scoped;
    ko::platform::SimulatedDesktop &desktop = scoped.desktop;
    desktop.setTray(QVector<ko::platform::TrayButton>());

    auto *watcher = new TnTitleEnum;
    QThread thread;
    watcher->moveToThread(&thread);
    // Qt's own join is not visible to ThreadSanitizer: the worker's last act, under a standard
    // mutex, orders everything it did before this thread's reads after the wait.
    std::mutex ended_mutex;
    bool ended = false;
    connect(
        &thread, &QThread::finished, &thread,
        [&] {
            std::lock_guard<std::mutex> lock(ended_mutex);
            ended = true;
        },
        Qt::DirectConnection);
    auto joined = [&] {
        std::lock_guard<std::mutex> lock(ended_mutex);
        return ended;
    };

    QThread *const gui = QThread::currentThread();
    QObject listening;
    QStringList songs;
    QStringList statuses;
    bool on_gui_thread = true;
    connect(
        KoDataBus::instance(), &KoDataBus::app_change_signal, &listening, [&](TnAppInfo *record) {
            on_gui_thread = on_gui_thread && QThread::currentThread() == gui;
            const TnSongSinger pair = record->published_song();
            songs << pair.song + QLatin1Char('/') + pair.singer;
        });
    connect(watcher, &TnTitleEnum::app_status_change_signal, &listening, [&](TnAppInfo *record) {
        on_gui_thread = on_gui_thread && QThread::currentThread() == gui;
        statuses << QStringLiteral("%1 %2").arg(record->exe_name()).arg(record->pid() != 0);
    });
    thread.start();
    // Ends the thread also when a check fails half-way.
    const auto stop = qScopeGuard([&] {
        if (thread.isRunning()) {
            QMetaObject::invokeMethod(watcher, "stop");
            thread.wait(5000);
        }
        if (joined())
            delete watcher;
    });

    const quint32 pid = desktop.startProcess(tn_player::kugou);
    const auto window = add_window(
        desktop, pid, QStringLiteral("kugou_ui"), QStringLiteral("S1 - T1 - 酷狗音乐 "));
    QTRY_COMPARE_WITH_TIMEOUT(
        songs, QStringList { QStringLiteral("T1/S1") }, kotest::hang_guard_ms);

    // The title keeps changing while cycles run and this thread reads what they publish; each
    // published pair comes from one title.
    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 2; songs.size() < 3 && elapsed.elapsed() < kotest::hang_guard_ms; ++i) {
        desktop.setWindowTitle(window, QStringLiteral("S%1 - T%1 - 酷狗音乐 ").arg(i));
        QCoreApplication::processEvents();
        QThread::usleep(200);
    }
    desktop.setWindowTitle(window, QStringLiteral("S0 - T0 - 酷狗音乐 "));
    QTRY_COMPARE_WITH_TIMEOUT(songs.last(), QStringLiteral("T0/S0"), kotest::hang_guard_ms);
    QVERIFY(songs.size() >= 4);
    for (const QString &song : qAsConst(songs)) {
        const QStringList parts = song.split(QLatin1Char('/'));
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts.at(0).mid(1), parts.at(1).mid(1));
    }

    desktop.stopProcess(pid);
    QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 2, kotest::hang_guard_ms);
    QCOMPARE(statuses, QStringList({ "KuGou.exe 1", "KuGou.exe 0" }));
    QVERIFY(on_gui_thread);

    QVERIFY(QMetaObject::invokeMethod(watcher, "stop"));
    QVERIFY(thread.wait(5000));
    QVERIFY(joined());
}

QTEST_GUILESS_MAIN(TestPlayerWatcherThread)
#include "tst_player_watcher_thread.moc"
