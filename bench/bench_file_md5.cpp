// Hashes a 64 MiB file with file_md5() and with md5sum, and prints both throughputs.
// Effect folders are hashed at every start, so file_md5 should keep up with md5sum.

#include "BenchReport.h"
#include "KoFileDigest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr qint64 kFileBytes = 64 * 1024 * 1024;
constexpr int kRuns = 7;

bool write_file(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator generator(64);
    QByteArray chunk(1024 * 1024, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += chunk.size()) {
        for (char &byte : chunk)
            byte = static_cast<char>(generator.generate());
        if (file.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

QString md5sum(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("md5sum"), { path });
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QString();
    return QString::fromLatin1(process.readAllStandardOutput().left(32));
}

// The fastest of kRuns runs, in seconds: the file stays in the page cache after the first.
double best_seconds(const std::function<void()> &run)
{
    double best = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        best = std::min(best, static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("effect.mp3"));
    const QString emptyPath = dir.filePath(QStringLiteral("empty.mp3"));
    if (!dir.isValid() || !write_file(path, kFileBytes) || !write_file(emptyPath, 0)) {
        std::fprintf(stderr, "cannot write the test files in %s\n", qPrintable(dir.path()));
        return 1;
    }

    const QString reference = md5sum(path);
    if (reference.isEmpty() || file_md5(path) != reference) {
        std::fprintf(stderr, "file_md5 and md5sum disagree (or md5sum is missing)\n");
        return 1;
    }

    const double ours = best_seconds([&] { file_md5(path); });
    const double tool = best_seconds([&] { md5sum(path); });
    // md5sum's time includes starting a process; that of an empty file is taken off.
    const double startup = best_seconds([&] { md5sum(emptyPath); });
    const double toolHashing = std::max(tool - startup, 1e-9);

    const double mib = static_cast<double>(kFileBytes) / (1024.0 * 1024.0);
    std::printf("%-28s %8s %12s\n", "64 MiB file, best of 7", "ms", "MiB/s");
    std::printf("%-28s %8.1f %12.0f\n", "file_md5", ours * 1e3, mib / ours);
    std::printf(
        "%-28s %8.1f %12.0f\n", "md5sum (start-up excluded)", toolHashing * 1e3, mib / toolHashing);
    std::printf("file_md5 runs at %.0f%% of md5sum's speed (target: 90%% or more)\n",
        100.0 * toolHashing / ours);
    return bench_report("file_md5, 64 MiB (best of 7)", ours * 1e3, "ms", toolHashing * 1e3,
        "ratio <= 1.11 (90% of md5sum's speed)", toolHashing / ours >= 0.9);
}
