// Start-up cost of the effect board: the main window built offscreen against the stand-in
// server, timed from its construction to the end of the menu handling (the scan of "anchor"
// included), once over an empty "anchor" and once over 2,000 effect files of about 100 KB,
// all of them listed by the menu. The difference is what the files cost; it is printed
// beside md5sum's time over the same files.
//
// Aim: (time with the files - time without) / md5sum's time is at most 1.5.

#include "BenchReport.h"
#include "EffectMenu.h"
#include "KoHttpClient.h"
#include "KoLocalDb.h"
#include "QAssistantWidget.h"
#include "StandInServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>

namespace {

constexpr int kFiles = 2000;
constexpr int kFileBytes = 100 * 1024;
constexpr int kClasses = 4;
constexpr int kRuns = 3;
constexpr double kAim = 1.5;

// Effect files with distinct random contents below folder/anchor, in one subfolder per class.
QVector<jbtest::MenuClass> make_effects(const QString &folder)
{
    QVector<jbtest::MenuClass> classes(kClasses);
    QRandomGenerator generator(2000);
    QByteArray bytes(kFileBytes, Qt::Uninitialized);
    for (int c = 0; c < kClasses; ++c) {
        classes[c].name = QStringLiteral("class %1").arg(c);
        QDir().mkpath(QStringLiteral("%1/anchor/%2").arg(folder).arg(c));
    }
    for (int i = 0; i < kFiles; ++i) {
        generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), kFileBytes / 4);
        const int c = i % kClasses;
        QFile file(QStringLiteral("%1/anchor/%2/effect%3.mp3").arg(folder).arg(c).arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        const QString md5
            = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
        classes[c].effects.append({ QStringLiteral("effect %1").arg(i), md5, classes[c].name });
    }
    return classes;
}

// Milliseconds from the window's construction to the end of its menu handling, in folder.
double start_up_ms(const QString &folder)
{
    QDir::setCurrent(folder);
    QElapsedTimer timer;
    bool done = false;
    double elapsed = 0;
    timer.start();
    auto *window = new QAssistantWidget;
    // Connected after the window's own connection, so it runs once the handling is over.
    QObject::connect(window, &QAssistantWidget::recv_menu_done_signal, [&] {
        elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        done = true;
    });
    const bool answered = QTest::qWaitFor([&] { return done; }, 120000);
    delete window;
    return answered ? elapsed : -1;
}

double best_of(const std::function<double()> &run)
{
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < kRuns; ++i) {
        const double ms = run();
        if (ms < 0)
            return -1;
        best = std::min(best, ms);
    }
    return best;
}

double md5sum_ms(const QString &folder)
{
    QStringList files;
    for (int c = 0; c < kClasses; ++c)
        for (const QString &name :
            QDir(QStringLiteral("%1/anchor/%2").arg(folder).arg(c)).entryList(QDir::Files))
            files << QStringLiteral("anchor/%1/%2").arg(c).arg(name);
    QProcess md5sum;
    md5sum.setWorkingDirectory(folder);
    md5sum.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    md5sum.start(QStringLiteral("md5sum"), files);
    if (!md5sum.waitForFinished(120000) || md5sum.exitCode() != 0)
        return -1;
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("empty"));
    const QString full = dir.filePath(QStringLiteral("full"));
    QDir().mkpath(empty + QStringLiteral("/anchor"));
    const QVector<jbtest::MenuClass> menu = make_effects(full);
    if (!dir.isValid() || menu.isEmpty()) {
        std::fprintf(stderr, "cannot write the effect files in %s\n", qPrintable(dir.path()));
        return 1;
    }
    const QByteArray db = QFile::encodeName(dir.filePath(QStringLiteral("cache.db")));
    KoLocalDb::set_path_provider([db] { return db; });

    StandInServer server;
    if (!server.start(jbtest::menu_scenario(menu))) {
        std::fprintf(
            stderr, "the stand-in server does not start: %s\n", qPrintable(server.error()));
        return 1;
    }
    qputenv("KO_API_BASE_URL", server.base_url().toEncoded());
    KoHttpClient::instance();

    // The first window also fills the registry; it is not counted.
    start_up_ms(empty);
    const double without = best_of([&] { return start_up_ms(empty); });
    const double with = best_of([&] { return start_up_ms(full); });
    md5sum_ms(full);
    const double reference = best_of([&] { return md5sum_ms(full); });
    if (without < 0 || with < 0 || reference < 0) {
        std::fprintf(stderr, "a run did not finish (no menu answer, or md5sum failed)\n");
        return 1;
    }

    const double ratio = (with - without) / reference;
    std::printf("%-44s %10s\n", "start-up to the end of the menu, best of 3", "ms");
    std::printf("%-44s %10.1f\n", "empty anchor/", without);
    std::printf("%-44s %10.1f\n", "2,000 files of 100 KB, all in the menu", with);
    std::printf("%-44s %10.1f\n", "md5sum over the same files", reference);
    std::printf("(with - without) / md5sum = %.2f (aim: %.1f or less)\n", ratio, kAim);
    return bench_report("Jinglebay start-up scan of 2,000 files (with - without)", with - without,
        "ms", reference, "ratio <= 1.5 (md5sum over the files)", ratio <= kAim);
}
