// The scan of an effect folder on its own thread: each scan is answered in the order it was
// started, with the paths as the program shows them; a scan held in a read that never comes
// back is let go at once when the scan goes, and its thread ends without harm once the read
// returns.
#include "FifoWaits.h"
#include "LocalEffectScan.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long the program may take to end: the scan's part of it must fit well within.
constexpr int quit_bound_ms = 2000;

bool write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString digest_of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// What one scan answered, as "path=digest".
QStringList answered(const QList<QVariant> &signal)
{
    QStringList files;
    for (const LocalEffectScan::File &file : signal.at(0).value<LocalEffectScan::Files>())
        files << file.path + QLatin1Char('=') + file.md5;
    files.sort();
    return files;
}

bool thread_runs(qint64 tid)
{
    return QFileInfo::exists(QStringLiteral("/proc/self/task/%1").arg(tid));
}

} // namespace

class tst_local_effect_scan : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_start_dir;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void scans_answer_in_their_order();
    void scan_held_in_a_read_is_let_go();
};

void tst_local_effect_scan::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_start_dir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
}

void tst_local_effect_scan::cleanupTestCase()
{
    QDir::setCurrent(m_start_dir);
}

void tst_local_effect_scan::scans_answer_in_their_order()
{
    QVERIFY(write_file("first/a.mp3", "a"));
    QVERIFY(write_file("first/sub/B.MP3", "b"));
    QVERIFY(write_file("first/c.wav", "c"));
    QVERIFY(write_file("second/d.Mp3", "d"));
    LocalEffectScan scan;
    QSignalSpy scanned(&scan, &LocalEffectScan::scanned);
    scan.start("first");
    scan.start("missing");
    scan.start("second");
    QTRY_COMPARE_WITH_TIMEOUT(scanned.size(), 3, 20000);
    QCOMPARE(answered(scanned[0]),
        (QStringList { "first/a.mp3=" + digest_of("a"), "first/sub/B.MP3=" + digest_of("b") }));
    QCOMPARE(answered(scanned[1]), QStringList());
    QCOMPARE(answered(scanned[2]), QStringList { "second/d.Mp3=" + digest_of("d") });
}

void tst_local_effect_scan::scan_held_in_a_read_is_let_go()
{
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString fifo = elsewhere.filePath("stalled");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(QDir().mkpath("held"));
    QVERIFY(QFile::link(fifo, "held/stalled.mp3"));

    auto scan = std::make_unique<LocalEffectScan>();
    QSignalSpy scanned(scan.get(), &LocalEffectScan::scanned);
    scan->start("held");
    QTRY_VERIFY_WITH_TIMEOUT(!kotest::fifo_openers(getpid()).isEmpty(), 20000);
    const QList<qint64> readers = kotest::fifo_openers(getpid());
    QElapsedTimer gone;
    gone.start();
    scan.reset();
    QVERIFY2(gone.elapsed() < quit_bound_ms, qPrintable(QString::number(gone.elapsed())));

    // The read comes back after all: the thread left behind ends, and tells nobody.
    QVERIFY(kotest::answer_fifo(fifo));
    QTRY_VERIFY_WITH_TIMEOUT(!thread_runs(readers.first()), 20000);
    QCOMPARE(scanned.size(), 0);
}

QTEST_GUILESS_MAIN(tst_local_effect_scan)
#include "tst_local_effect_scan.moc"
