#include "QKugouBanzou.h"
#include "TonalisTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

// One change to the log followed by one tick of the reader, and the song expected after it.
struct LogStep {
    enum Kind {
        Append, // add GBK text at the end
        Rewrite, // cut the file to nothing, then write the text (same file)
        Overwrite, // write the text over the file from its start, cutting nothing (same file)
        Replace, // a new file with the text takes the log's name
        Remove, // delete the log
    };
    Kind kind;
    QString text;
    QString song;
};
using LogSteps = QVector<LogStep>;

} // namespace

Q_DECLARE_METATYPE(LogSteps)

class TestAccompanimentLog : public QObject {
    Q_OBJECT

private slots:
    void follows_the_log_data();
    void follows_the_log();
    void without_appdata_reads_the_configuration_folder();
    void unfinished_line_is_bounded();
    void log_beyond_two_gib_is_read();

private:
    static void tick(QKugouBanzou &reader);
};

void TestAccompanimentLog::tick(QKugouBanzou &reader)
{
    QVERIFY(QMetaObject::invokeMethod(&reader, "refresh_log"));
}

void TestAccompanimentLog::follows_the_log_data()
{
    QTest::addColumn<LogSteps>("steps");
    const QString song = QStringLiteral("12:00:01 [Player] OnOpened SongName:%1\n");
    auto line = [&](const char *name) { return song.arg(QString::fromUtf8(name)); };

    QTest::newRow("mp3") << LogSteps { { LogStep::Append, line("歌手 - 歌名.mp3"),
        "歌手 - 歌名" } };
    QTest::newRow("several dots") << LogSteps { { LogStep::Append, line("a.b.mp3"), "a.b" } };
    QTest::newRow("no dot keeps every character")
        << LogSteps { { LogStep::Append, line("abc"), "abc" } };
    QTest::newRow("crlf") << LogSteps { { LogStep::Append,
        "OnOpened SongName:x.mp3\r\nOnOpened SongName:abc\r\n", "abc" } };
    QTest::newRow("last line of a tick wins")
        << LogSteps { { LogStep::Append, line("A.mp3") + line("B.mp3") + "other line\n", "B" },
               { LogStep::Append, line("C.mp3"), "C" } };
    QTest::newRow("without SongName") << LogSteps { { LogStep::Append, line("A.mp3"), "A" },
        { LogStep::Append, "OnOpened Song:B.mp3\n", "A" },
        { LogStep::Append, "Opened SongName:B.mp3\n", "A" },
        { LogStep::Append, "onopened songname:B.mp3\n", "A" } };
    QTest::newRow("line written in two halves")
        << LogSteps { { LogStep::Append, "OnOpened SongName:ab", "" },
               { LogStep::Append, "c.mp3\n", "abc" } };
    QTest::newRow("empty name changes nothing")
        << LogSteps { { LogStep::Append, line("A.mp3"), "A" },
               { LogStep::Append, line(".mp3"), "A" } };
    // Written over within one tick: the size alone does not tell.
    QTest::newRow("written over, same length")
        << LogSteps { { LogStep::Append, line("A.mp3"), "A" },
               { LogStep::Overwrite, line("B.mp3"), "B" } };
    QTest::newRow("written over, longer") << LogSteps { { LogStep::Append, line("A.mp3"), "A" },
        { LogStep::Overwrite, line("Bb.mp3") + "other line\n", "Bb" } };
    QTest::newRow("appended after a line in halves")
        << LogSteps { { LogStep::Append, "OnOpened SongName:ab", "" },
               { LogStep::Append, "c.mp3\n", "abc" }, { LogStep::Append, "x\n", "abc" },
               { LogStep::Append, line("D.mp3"), "D" } };
    QTest::newRow("truncated") << LogSteps { { LogStep::Append, line("Long name.mp3"),
                                                 "Long name" },
        { LogStep::Rewrite, line("B.mp3"), "B" } };
    // The new file is longer than what was read of the old one: only its identity tells.
    QTest::newRow("replaced") << LogSteps { { LogStep::Append, line("A.mp3"), "A" },
        { LogStep::Replace, line("B.mp3") + line("C.mp3") + line("D.mp3"), "D" },
        { LogStep::Append, line("E.mp3"), "E" } };
    QTest::newRow("created after start")
        << LogSteps { { LogStep::Remove, QString(), "" }, { LogStep::Append, line("A.mp3"), "A" } };
    QTest::newRow("removed and created again")
        << LogSteps { { LogStep::Append, line("A.mp3"), "A" }, { LogStep::Remove, QString(), "A" },
               { LogStep::Append, line("B.mp3"), "B" } };
}

void TestAccompanimentLog::follows_the_log()
{
    QFETCH(LogSteps, steps);
    QTemporaryDir appdata;
    QVERIFY(appdata.isValid());
    qputenv("APPDATA", appdata.path().toUtf8());
    const QString path = appdata.path() + QStringLiteral("/FXbanzou/log.txt");

    QKugouBanzou reader;
    QCOMPARE(QKugouBanzou::log_path(), path);
    for (QTimer *timer : reader.findChildren<QTimer *>())
        timer->stop();

    for (const LogStep &step : steps) {
        switch (step.kind) {
        case LogStep::Append:
            append_gbk(path, step.text);
            break;
        case LogStep::Rewrite: {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.resize(0));
            file.write(gbk(step.text));
            break;
        }
        case LogStep::Overwrite: {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.write(gbk(step.text));
            break;
        }
        case LogStep::Replace: {
            const QString fresh = path + QStringLiteral(".new");
            append_gbk(fresh, step.text);
            QVERIFY(
                ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData())
                == 0);
            break;
        }
        case LogStep::Remove:
            QFile::remove(path);
            break;
        }
        tick(reader);
        QCOMPARE(reader.current_song(), step.song);
    }
}

void TestAccompanimentLog::without_appdata_reads_the_configuration_folder()
{
    qunsetenv("APPDATA");
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/FXbanzou/log.txt");
    QCOMPARE(QKugouBanzou::log_path(), path);
    QFile::remove(path);
    append_gbk(path, QStringLiteral("OnOpened SongName:歌.mp3\n"));
    QKugouBanzou reader;
    tick(reader);
    QCOMPARE(reader.current_song(), QStringLiteral("歌"));
    QFile::remove(path);
}

// A log that never ends its line (a tool writing garbage, a stuck writer) keeps only the line's
// last bytes pending; the line's song still counts once the line ends.
void TestAccompanimentLog::unfinished_line_is_bounded()
{
    QByteArray pending;
    const QByteArray chunk(256 * 1024, 'x');
    for (int i = 0; i < 8; ++i) {
        QVERIFY(QKugouBanzou::last_song_in(&pending, chunk).isEmpty());
        QVERIFY(pending.size() <= QKugouBanzou::max_line_bytes);
    }
    QCOMPARE(
        QKugouBanzou::last_song_in(&pending, " OnOpened SongName:A.mp3\n"), QStringLiteral("A"));
    QVERIFY(pending.isEmpty());
}

// Positions past 2 GiB: the log's end is read, whatever lies before it. The file is sparse, so
// the test costs no disk space.
void TestAccompanimentLog::log_beyond_two_gib_is_read()
{
    QTemporaryDir appdata;
    QVERIFY(appdata.isValid());
    qputenv("APPDATA", appdata.path().toUtf8());
    const QString path = appdata.path() + QStringLiteral("/FXbanzou/log.txt");
    append_gbk(path, QStringLiteral("OnOpened SongName:早.mp3\n"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(Q_INT64_C(0x80000000) + 4096));
        QVERIFY(file.write(gbk(QStringLiteral("\n12:00 OnOpened SongName:歌手 - 歌名.mp3\n"))) > 0);
    }
    QVERIFY(QFileInfo(path).size() > Q_INT64_C(0x80000000));

    QKugouBanzou reader;
    for (QTimer *timer : reader.findChildren<QTimer *>())
        timer->stop();
    tick(reader);
    QCOMPARE(reader.current_song(), QStringLiteral("歌手 - 歌名"));
    append_gbk(path, QStringLiteral("OnOpened SongName:晚.mp3\n"));
    tick(reader);
    QCOMPARE(reader.current_song(), QStringLiteral("晚"));
}

QTEST_GUILESS_MAIN(TestAccompanimentLog)
#include "tst_accompaniment_log.moc"
