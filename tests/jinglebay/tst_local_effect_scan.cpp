// The scan of an effect folder on its own thread: each scan is answered in the order it was
// started, with the paths as the program shows them; a scan held in a read that never comes
// back is let go at once when the scan goes, and its thread ends without harm once the read
// returns. A file that gives nothing for a while holds only itself: the scan answers with the
// other files, and a bounded number of readers is left behind in one scan. So does a folder whose
// listing, or an entry whose look-up, never answers (a FUSE file system that holds the call).
#include "FifoWaits.h"
#include "LocalEffectScan.h"
#include "RealPartRequired.h"
#include "StalledFolder.h"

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

// A link in `folder` to a new FIFO in `elsewhere`, which nobody writes.
bool stalled_file(const QTemporaryDir &elsewhere, const QString &folder, const QString &name)
{
    const QString fifo = elsewhere.filePath(name);
    return QDir().mkpath(folder) && ::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0
        && QFile::link(fifo, folder + QLatin1Char('/') + name + QStringLiteral(".mp3"));
}

bool thread_runs(qint64 tid)
{
    return QFileInfo::exists(QStringLiteral("/proc/self/task/%1").arg(tid));
}

} // namespace

Q_DECLARE_METATYPE(StalledFolder::Hold)

class tst_local_effect_scan : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_start_dir;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void scans_answer_in_their_order();
    void scan_held_in_a_read_is_let_go();
    void stalled_file_holds_only_itself();
    void stalls_past_the_bound_end_the_scan();
    void stalled_folder_holds_only_itself_data();
    void stalled_folder_holds_only_itself();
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

void tst_local_effect_scan::stalled_file_holds_only_itself()
{
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    QVERIFY(write_file("beside/a.mp3", "a"));
    QVERIFY(stalled_file(elsewhere, "beside", "stalled"));
    QVERIFY(write_file("beside/sub/c.mp3", "c"));
    QVERIFY(write_file("after/d.mp3", "d"));

    LocalEffectScan scan;
    QSignalSpy scanned(&scan, &LocalEffectScan::scanned);
    scan.start("beside");
    scan.start("after");
    QTRY_COMPARE_WITH_TIMEOUT(scanned.size(), 2, 30000);
    // Left out, not given an empty digest (which an effect listed without one would match).
    QCOMPARE(answered(scanned[0]),
        (QStringList { "beside/a.mp3=" + digest_of("a"), "beside/sub/c.mp3=" + digest_of("c") }));
    QCOMPARE(answered(scanned[1]), QStringList { "after/d.mp3=" + digest_of("d") });
    // Answered while the file still has not answered.
    const QList<qint64> readers = kotest::fifo_openers(getpid());
    QCOMPARE(readers.size(), 1);

    // The reader left behind ends once its read returns, and tells nobody.
    QVERIFY(kotest::answer_fifo(elsewhere.filePath("stalled")));
    QTRY_VERIFY_WITH_TIMEOUT(!thread_runs(readers.first()), 20000);
    scan.start("after");
    QTRY_COMPARE_WITH_TIMEOUT(scanned.size(), 3, 20000);
    QCOMPARE(answered(scanned[2]), QStringList { "after/d.mp3=" + digest_of("d") });
}

// Past the bound, the scan ends with what it has rather than leave more readers behind.
void tst_local_effect_scan::stalls_past_the_bound_end_the_scan()
{
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const int files = LocalEffectScan::max_readers_left_behind + 1;
    for (int i = 0; i < files; ++i)
        QVERIFY(stalled_file(elsewhere, "many", QStringLiteral("stalled%1").arg(i)));

    LocalEffectScan scan;
    QSignalSpy scanned(&scan, &LocalEffectScan::scanned);
    scan.start("many");
    QTRY_COMPARE_WITH_TIMEOUT(scanned.size(), 1,
        files * LocalEffectScan::stalled_read_ms * 2 + 20000);
    QCOMPARE(answered(scanned[0]), QStringList());
    const QList<qint64> readers = kotest::fifo_openers(getpid());
    QCOMPARE(readers.size(), LocalEffectScan::max_readers_left_behind);

    for (int i = 0; i < files; ++i)
        kotest::answer_fifo(elsewhere.filePath(QStringLiteral("stalled%1").arg(i)));
    for (const qint64 reader : readers)
        QTRY_VERIFY_WITH_TIMEOUT(!thread_runs(reader), 20000);
    QCOMPARE(scanned.size(), 1);
}

void tst_local_effect_scan::stalled_folder_holds_only_itself_data()
{
    QTest::addColumn<StalledFolder::Hold>("hold");
    QTest::newRow("listing") << StalledFolder::Hold::Listing;
    QTest::newRow("look-up of an entry") << StalledFolder::Hold::Entry;
}

// The folder (or its one entry) is left out; the files beside and below the other folders are
// answered, and so is the next scan, while the call still has not come back.
void tst_local_effect_scan::stalled_folder_holds_only_itself()
{
    QFETCH(StalledFolder::Hold, hold);
    const QString root = QStringLiteral("network") + QString::number(int(hold));
    QVERIFY(write_file(root + "/a.mp3", "a"));
    QVERIFY(write_file(root + "/sub/c.mp3", "c"));
    QVERIFY(write_file(root + "/sub/deeper/e.mp3", "e"));
    QVERIFY(write_file("after/d.mp3", "d"));
    StalledFolder stalled;
    if (!stalled.mount(root + "/sub/held", hold))
        KO_REAL_PART_MISSING(stalled.error());

    LocalEffectScan scan;
    QSignalSpy scanned(&scan, &LocalEffectScan::scanned);
    scan.start(root);
    scan.start("after");
    QTRY_COMPARE_WITH_TIMEOUT(scanned.size(), 2, LocalEffectScan::stalled_read_ms * 2 + 20000);
    QCOMPARE(answered(scanned[0]),
        (QStringList { root + "/a.mp3=" + digest_of("a"), root + "/sub/c.mp3=" + digest_of("c"),
            root + "/sub/deeper/e.mp3=" + digest_of("e") }));
    QCOMPARE(answered(scanned[1]), QStringList { "after/d.mp3=" + digest_of("d") });
    const QList<qint64> readers = StalledFolder::waiting_threads(getpid());
    QCOMPARE(readers.size(), 1);

    // Once the file system goes, the call fails: the reader left behind ends and tells nobody.
    stalled.release();
    QTRY_VERIFY_WITH_TIMEOUT(!thread_runs(readers.first()), 20000);
    QCOMPARE(scanned.size(), 2);
}

QTEST_GUILESS_MAIN(tst_local_effect_scan)
#include "tst_local_effect_scan.moc"
