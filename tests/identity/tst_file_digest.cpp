/*
 * Checks file_md5 against the system md5sum tool and against QCryptographicHash, for files written
 * into a temporary folder and for a device that fails part-way through. Each *_data method feeds
 * rows to the test of the same stem. initTestCase must pass first, since every file lives in
 * m_dir. The two-argument file_md5 is given an already open device and a byte count. That lets the
 * tests hash fewer bytes than the file holds, more than it holds, or stop on a read error.
 */
#include "KoFileDigest.h"

#include <QtTest>

#include <cstring>

namespace {

QByteArray generated_bytes(int size)
{
    // Seeding with the size makes the bytes repeatable: two calls with the same size return the
    // same data, each byte in 0–255.
    QRandomGenerator generator(static_cast<quint32>(size));
    QByteArray data(size, Qt::Uninitialized);
    for (char &byte : data)
        byte = static_cast<char>(generator.bounded(256));
    return data;
}

// A device that serves its data until failAt, then reports a read error, as a disk with
// a bad sector does part-way through a file.
class FailingDevice : public QIODevice {
public:
    FailingDevice(QByteArray data, qint64 failAt)
        : m_data(std::move(data))
        , m_failAt(failAt)
    { }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // Once the position reaches failAt every read returns -1, including the very first read
        // when failAt is 0.
        if (pos() >= m_failAt)
            return -1;
        // Serves up to failAt or the end of the data, whichever comes first; with failAt 15000, a
        // 10240-byte read at position 10240 returns 4760 bytes and the next read fails.
        const qint64 count = qMin(maxSize, qMin<qint64>(m_failAt, m_data.size()) - pos());
        std::memcpy(data, m_data.constData() + pos(), static_cast<size_t>(count));
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_failAt;
};

} // namespace

class TestFileDigest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void matches_md5sum_data();
    void matches_md5sum();
    void unopenable_gives_empty_data();
    void unopenable_gives_empty();
    void stops_at_the_size_taken();
    void file_that_shrank_gives_what_was_read();
    void read_error_gives_empty_data();
    void read_error_gives_empty();

private:
    QString write_file(const QString &name, const QByteArray &data);
    static QString md5sum(const QString &path);

    QTemporaryDir m_dir;
};

void TestFileDigest::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

QString TestFileDigest::write_file(const QString &name, const QByteArray &data)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    // An empty path tells the caller the file could not be written in full.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return QString();
    return path;
}

QString TestFileDigest::md5sum(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("md5sum"), { path });
    // Ten seconds at most; the failure text can never equal a 32-character digest, so the
    // comparison fails with it shown.
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return QStringLiteral("md5sum failed");
    // md5sum prints the hex digest first and the file name after it, so the first 32 characters
    // are the digest.
    return QString::fromLatin1(process.readAllStandardOutput().left(32));
}

void TestFileDigest::matches_md5sum_data()
{
    // Besides zero and one byte, the sizes sit on and beside the 10240-byte mark the rows call a
    // chunk, plus a large size that is not a round number.
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    QTest::newRow("one byte") << 1;
    QTest::newRow("one chunk") << 10240;
    QTest::newRow("one chunk and a byte") << 10241;
    QTest::newRow("two chunks") << 20480;
    QTest::newRow("about 1 MiB") << 1024 * 1024 + 7;
}

void TestFileDigest::matches_md5sum()
{
    QFETCH(int, size);
    const QString path
        = write_file(QStringLiteral("effect_%1.mp3").arg(size), generated_bytes(size));
    QVERIFY(!path.isEmpty());
    const QString digest = file_md5(path);
    QCOMPARE(digest, md5sum(path));
    QCOMPARE(digest.size(), 32);
    // The digest must be lower-case hex, as md5sum prints it.
    QCOMPARE(digest, digest.toLower());
}

void TestFileDigest::unopenable_gives_empty_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::newRow("missing file") << QStringLiteral("no such file.mp3");
    QTest::newRow("missing folder") << QStringLiteral("no/such/folder/x.mp3");
    // "." names the temporary folder itself, a folder rather than a file.
    QTest::newRow("folder") << QStringLiteral(".");
}

void TestFileDigest::unopenable_gives_empty()
{
    QFETCH(QString, relativePath);
    QCOMPARE(file_md5(m_dir.filePath(relativePath)), QString());
    // The empty path is checked in every row as well.
    QCOMPARE(file_md5(QString()), QString());
}

// Bytes beyond the size given (a file that grew after its size was taken) are left out.
void TestFileDigest::stops_at_the_size_taken()
{
    const QByteArray data = generated_bytes(30000);
    QFile file(write_file(QStringLiteral("grown.mp3"), data));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // If write_file failed, its empty path makes open() fail and the QVERIFY above stops the test.
    QCOMPARE(file_md5(file, 10241),
        QString::fromLatin1(
            QCryptographicHash::hash(data.left(10241), QCryptographicHash::Md5).toHex()));
}

// A file shorter than the size given ends the hashing early without an error.
void TestFileDigest::file_that_shrank_gives_what_was_read()
{
    const QString path = write_file(QStringLiteral("shrunk.mp3"), generated_bytes(15000));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // md5sum hashes the whole 15000-byte file, which is what the read that ends early must give.
    QCOMPARE(file_md5(file, 40000), md5sum(path));
}

void TestFileDigest::read_error_gives_empty_data()
{
    QTest::addColumn<qint64>("failAt");
    QTest::addColumn<bool>("digestExpected");
    QTest::newRow("fails at once") << qint64(0) << false;
    QTest::newRow("fails in the second chunk") << qint64(15000) << false;
    QTest::newRow("fails at the last byte") << qint64(29999) << false;
    // failAt equal to the size means every byte asked for is served, so only this row expects the
    // full digest.
    QTest::newRow("fails only past the size") << qint64(30000) << true;
}

void TestFileDigest::read_error_gives_empty()
{
    QFETCH(qint64, failAt);
    QFETCH(bool, digestExpected);
    const QByteArray data = generated_bytes(30000);
    FailingDevice device(data, failAt);
    QVERIFY(device.open(QIODevice::ReadOnly));
    const QString expected = digestExpected
        ? QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex())
        : QString();
    QCOMPARE(file_md5(device, data.size()), expected);
}

QTEST_GUILESS_MAIN(TestFileDigest)
#include "tst_file_digest.moc"
