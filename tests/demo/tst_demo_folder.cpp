// A demo remakes its folder only when no running program uses it; otherwise it names the
// processes, leaves the folder as it is and ends with exit code 1. Real processes hold the
// folder, and the demo's own shell functions decide.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class tst_demo_folder : public QObject {
    Q_OBJECT

private slots:
    void claim_data();
    void claim();
};

void tst_demo_folder::claim_data()
{
    QTest::addColumn<QString>("holder"); // how a process uses a path below the base folder
    QTest::addColumn<QString>("path"); // the path it uses; empty: no such process
    QTest::addColumn<bool>("refused");
    QTest::newRow("nobody") << ""
                            << "" << false;
    QTest::newRow("works in it") << "working folder"
                                 << "demo" << true;
    QTest::newRow("works in a folder below") << "working folder"
                                             << "demo/sub" << true;
    QTest::newRow("holds a file open") << "open file"
                                       << "demo/sub/kept.txt" << true;
    // A name that only begins like the demo folder's is another folder.
    QTest::newRow("works in a look-alike") << "working folder"
                                           << "demo2" << false;
    QTest::newRow("holds a file of a look-alike") << "open file"
                                                  << "demo2/kept.txt" << false;
}

void tst_demo_folder::claim()
{
    QFETCH(QString, holder);
    QFETCH(QString, path);
    QFETCH(bool, refused);

    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QDir dir(base.path());
    QVERIFY(dir.mkpath(QStringLiteral("demo/sub")) && dir.mkpath(QStringLiteral("demo2")));
    for (const char *name : { "demo/sub/kept.txt", "demo2/kept.txt" }) {
        QFile file(dir.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("kept\n") == 5);
    }

    // The holder says "ready" once it works in its folder or holds its file open.
    QProcess running;
    if (!holder.isEmpty()) {
        if (holder == QLatin1String("working folder")) {
            running.setWorkingDirectory(dir.filePath(path));
            running.start(QStringLiteral("sh"),
                { QStringLiteral("-c"), QStringLiteral("echo ready; exec sleep 300") });
        } else {
            running.setWorkingDirectory(base.path());
            running.start(QStringLiteral("sh"),
                { QStringLiteral("-c"), QStringLiteral("exec 3<\"$0\"; echo ready; exec sleep 300"),
                    dir.filePath(path) });
        }
        QVERIFY(running.waitForReadyRead(10000));
        QCOMPARE(running.readAllStandardOutput(), QByteArray("ready\n"));
    }

    QProcess demo;
    demo.setWorkingDirectory(base.path());
    demo.start(QStringLiteral("bash"),
        { QStringLiteral("-c"),
            QStringLiteral(
                "set -euo pipefail; source \"$0\"; demo=$1; demo_claim_folder Jinglebay; "
                "ls -A \"$demo\"; echo claimed"),
            QStringLiteral(KO_DEMO_COMMON), dir.filePath(QStringLiteral("demo")) });
    QVERIFY(demo.waitForFinished(30000));
    const QString said = QString::fromUtf8(demo.readAllStandardError());
    const QString printed = QString::fromUtf8(demo.readAllStandardOutput());

    if (refused) {
        QCOMPARE(demo.exitCode(), 1);
        QVERIFY2(said.contains(QStringLiteral("sleep (pid %1)").arg(running.processId())),
            qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("退出")), qPrintable(said));
        QVERIFY(printed.isEmpty());
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("demo/sub/kept.txt"))));
    } else {
        QVERIFY2(demo.exitCode() == 0, qPrintable(said));
        // Made afresh: empty.
        QCOMPARE(printed, QStringLiteral("claimed\n"));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("demo2/kept.txt"))));
    }
    // The note that names the run for a later start goes when the run ends.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("demo.run"))));
}

QTEST_GUILESS_MAIN(tst_demo_folder)
#include "tst_demo_folder.moc"
