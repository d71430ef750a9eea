// How long the GUI thread stands still in one store action while another program holds the
// file (sqlite3 in BEGIN EXCLUSIVE, or in a read transaction): the start-up's open, its
// settings, the favourites after the menu, then the user's volume change and favourite add with
// the reads that tell the user about it. Each action is timed alone; the worst one is printed
// beside one statement's busy time-out, the wait the store allows itself per action.
//
// Aim: the worst action under either lock takes at most 300 ms.

#include "BenchReport.h"
#include "KoCommonAudioTable.h"
#include "KoCommonConfigTable.h"
#include "KoLocalDb.h"
#include "KoStoreWrites.h"
#include "StoreTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr double kAimMs = 300;
const char kFavourite[] = "0123456789abcdef0123456789abcdef";

double timed_ms(const std::function<void()> &action)
{
    QElapsedTimer timer;
    timer.start();
    action();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The actions in the order the program makes them; the worst time of one, in milliseconds.
double worst_action(const QString &path, const char *lock_kind)
{
    ExclusiveLockProcess lock;
    const bool held = QByteArray(lock_kind) == "exclusive" ? lock.lock(path)
        : QByteArray(lock_kind) == "shared"                ? lock.lock_shared(path)
                                                           : true;
    if (!held) {
        std::fprintf(stderr, "%s\n", qPrintable(lock.error()));
        return 1e9;
    }
    std::unique_ptr<KoLocalDb> store;
    const std::vector<std::pair<const char *, std::function<void()>>> actions {
        { "open", [&] { store = open_store_at(path); } },
        { "restore settings",
            [&] {
                for (const char *key :
                    { "player_volume", "shortcut_enable", "current_device_enable" })
                    (void)store->config_table()->look_up(key);
            } },
        { "menu done",
            [&] {
                (void)store->common_audio_table()->load_all();
                (void)store->config_table()->look_up("shortcut_enable");
            } },
        { "volume",
            [&] { store->config_table()->set_config("player_volume", KoConfigValue(30)); } },
        { "add favourite",
            [&] {
                KoCommonAudioTable *favourites = store->common_audio_table();
                if (favourites->can_add_common())
                    favourites->add_common(kFavourite);
                (void)favourites->has_common(kFavourite);
            } },
    };
    double worst = 0;
    for (const auto &[name, action] : actions) {
        const double ms = timed_ms(action);
        std::printf("  %-10s %-16s %7.1f ms\n", lock_kind, name, ms);
        worst = std::max(worst, ms);
    }
    lock.release();
    return worst;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 2;
    double worst = 0;
    for (const char *kind : { "none", "shared", "exclusive" }) {
        const QString path = dir.filePath(QStringLiteral("%1.db").arg(QString::fromLatin1(kind)));
        // A store as an earlier run left it.
        {
            auto seed = open_store_at(path);
            seed->config_table()->set_config("player_volume", KoConfigValue(40));
            seed->config_table()->set_config("shortcut_enable", KoConfigValue(true));
        }
        const double ms = worst_action(path, kind);
        if (QByteArray(kind) != "none")
            worst = std::max(worst, ms);
    }
    return bench_report("store action beside a lock, worst GUI-thread stall", worst, "ms",
        KoStoreWrites::busy_timeout_ms, "<= 300 ms", worst <= kAimMs);
}
