// Starting a program hidden, and the one-instance lock, as both programs use them.
#include "HelperProcess.h"
#include "HiddenProcess.h"
#include "RealPartRequired.h"
#include "SingleInstanceLock.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using ko::platform::SingleInstanceLock;
using ko::platform::start_hidden_process;

namespace {
QStringList read_lines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
} // namespace

class tst_platform_process : public QObject {
    Q_OBJECT

    // A runtime folder of each test's own, where the locks lie.
    std::unique_ptr<QTemporaryDir> m_runtime;

private slots:
    void init();
    void hidden_start();
    void hidden_start_failures_data();
    void hidden_start_failures();
    void helper_start_data();
    void helper_start();
    void lock_held_once();
    void lock_taken_over_from_dead_holder();
    void lock_kept_by_live_holder_however_old();
    void lock_taken_over_when_file_names_nobody();
    void unusable_lock_is_not_another_instance_data();
    void unusable_lock_is_not_another_instance();
};

void tst_platform_process::init()
{
    m_runtime = std::make_unique<QTemporaryDir>();
    QVERIFY(m_runtime->isValid());
    qputenv("XDG_RUNTIME_DIR", m_runtime->path().toUtf8());
}

void tst_platform_process::hidden_start()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QDir(dir.path()).mkdir(QStringLiteral("work folder"));
    const QString work = QDir(dir.path()).filePath(QStringLiteral("work folder"));
    const QString log = dir.filePath(QStringLiteral("log"));
    const QString script = dir.filePath(QStringLiteral("probe"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Records where it runs, what it got, and where its standard streams lead; the log line
    // comes last, when everything else is written.
    file.write("#!/bin/sh\n"
               "echo noise\n"
               "echo noise >&2\n"
               "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); "
               "err=$(readlink /proc/$$/fd/2)\n"
               "{ pwd -P; for a in \"$@\"; do echo \"arg:$a\"; done;\n"
               "  echo \"$in\"; echo \"$out\"; echo \"$err\"; } > \""
        + log.toUtf8() + ".tmp\"\n" + "mv \"" + log.toUtf8() + ".tmp\" \"" + log.toUtf8() + "\"\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QCOMPARE(
        start_hidden_process(script, { QStringLiteral("start.js"), QStringLiteral("a b") }, work),
        0);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(log), 10000);
    QCOMPARE(read_lines(log),
        (QStringList { QDir(work).canonicalPath(), QStringLiteral("arg:start.js"),
            QStringLiteral("arg:a b"), QStringLiteral("/dev/null"), QStringLiteral("/dev/null"),
            QStringLiteral("/dev/null") }));
}

void tst_platform_process::hidden_start_failures_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("code");
    QTest::newRow("missing on PATH") << QStringLiteral("ko-no-such-program-7f3a") << 1;
    QTest::newRow("missing path") << QStringLiteral("/nonexistent/ko/node") << 1;
    QTest::newRow("empty name") << QString() << 2;
}

void tst_platform_process::hidden_start_failures()
{
    QFETCH(QString, program);
    QFETCH(int, code);
    QCOMPARE(
        start_hidden_process(program, { QStringLiteral("start.js") }, QDir::currentPath()), code);
}

void tst_platform_process::helper_start_data()
{
    QTest::addColumn<QByteArray>("runtime"); // the "node" on PATH; empty: none there
    QTest::addColumn<int>("result");
    QTest::newRow("started") << QByteArray("#!/bin/sh\npwd -P > \"$1.ran\"\n") << 1;
    QTest::newRow("no runtime on PATH") << QByteArray() << 2;
    QTest::newRow("runtime that cannot start")
        << QByteArray("#!/nonexistent/ko/interpreter\n") << 5;
}

// Both programs start the helper runtime the same way; the result says whether it started and,
// when not, why.
void tst_platform_process::helper_start()
{
    QFETCH(QByteArray, runtime);
    QFETCH(int, result);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("bin")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("work")));
    if (!runtime.isEmpty()) {
        QFile file(dir.filePath(QStringLiteral("bin/node")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(runtime);
        file.close();
        QVERIFY(file.setPermissions(
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    const QByteArray path = qgetenv("PATH");
    const QString folder = QDir::currentPath();
    qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("bin"))));
    QVERIFY(QDir::setCurrent(dir.filePath(QStringLiteral("work"))));
    const int started = start_helper_process();
    qputenv("PATH", path);
    QVERIFY(QDir::setCurrent(folder));

    QCOMPARE(started, result);
    if (result == 1) {
        // It ran with start.js from the working folder.
        const QString ran = dir.filePath(QStringLiteral("work/start.js.ran"));
        QTRY_VERIFY_WITH_TIMEOUT(!read_lines(ran).isEmpty(), 10000);
        QCOMPARE(read_lines(ran),
            QStringList { QDir(dir.filePath(QStringLiteral("work"))).canonicalPath() });
    }
}

void tst_platform_process::lock_held_once()
{
    {
        SingleInstanceLock first(QStringLiteral("ko_test_lock"));
        QVERIFY(first.is_held());
        QCOMPARE(QFileInfo(first.file_name()).absolutePath(), m_runtime->path());
        SingleInstanceLock second(QStringLiteral("ko_test_lock"));
        QVERIFY(!second.is_held());
        SingleInstanceLock other(QStringLiteral("ko_other_lock"));
        QVERIFY(other.is_held());
    }
    // Released with its holder.
    SingleInstanceLock again(QStringLiteral("ko_test_lock"));
    QVERIFY(again.is_held());
}

void tst_platform_process::lock_taken_over_from_dead_holder()
{
    const QString path = QDir(m_runtime->path()).filePath(QStringLiteral("ko_test_lock.lock"));

    // A lock file as a holder leaves it when killed: its process no longer exists.
    QProcess holder;
    holder.start(QStringLiteral("true"), QStringList());
    QVERIFY(holder.waitForFinished(10000));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::number(holder.processId() ? holder.processId() : 999999) + "\n"
        + QCoreApplication::applicationName().toUtf8() + "\n" + QSysInfo::machineHostName().toUtf8()
        + "\n");
    file.close();

    SingleInstanceLock lock(QStringLiteral("ko_test_lock"));
    QVERIFY(lock.is_held());
}

void tst_platform_process::lock_kept_by_live_holder_however_old()
{
    SingleInstanceLock holder(QStringLiteral("ko_test_lock"));
    QVERIFY(holder.is_held());
    QFile file(holder.file_name());
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(
        QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    file.close();

    SingleInstanceLock second(QStringLiteral("ko_test_lock"));
    QVERIFY(!second.is_held());
    QVERIFY(QFile::exists(holder.file_name()));
}

void tst_platform_process::lock_taken_over_when_file_names_nobody()
{
    // A holder killed between creating the file and writing into it.
    QFile file(QDir(m_runtime->path()).filePath(QStringLiteral("ko_test_lock.lock")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.setFileTime(
        QDateTime::currentDateTime().addSecs(-5), QFileDevice::FileModificationTime));
    file.close();

    SingleInstanceLock lock(QStringLiteral("ko_test_lock"));
    QVERIFY(lock.is_held());
}

// A runtime folder that cannot hold the lock must not pass for a running instance, or the
// program would end at once without a word: the lock goes to the next folder of the user's
// that can hold it, and where none can, the program runs without it.
void tst_platform_process::unusable_lock_is_not_another_instance_data()
{
    QTest::addColumn<int>("unusable"); // how many of the folders, in the order they are tried
    QTest::addColumn<QString>("lock_in"); // the folder that holds the lock; empty: none
    QTest::newRow("runtime folder") << 1 << QStringLiteral("cache");
    QTest::newRow("runtime and cache folders") << 2 << QStringLiteral("config");
    QTest::newRow("all but the temporary folder") << 3 << QStringLiteral("tmp");
    QTest::newRow("every folder") << 4 << QString();
}

void tst_platform_process::unusable_lock_is_not_another_instance()
{
    QFETCH(int, unusable);
    QFETCH(QString, lock_in);
    // The user's other folders, each of the test's own.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString runtime = m_runtime->path();
    const QString cache = home.filePath(QStringLiteral("cache"));
    const QString config = home.filePath(QStringLiteral("config"));
    const QString tmp = home.filePath(QStringLiteral("tmp"));
    for (const QString &folder : { cache, config, tmp })
        QVERIFY(QDir().mkpath(folder));
    // The temporary folder's candidate is a folder made below it; an immutable temporary
    // folder keeps it from being made.
    const QByteArray saved_cache = qgetenv("XDG_CACHE_HOME");
    const QByteArray saved_config = qgetenv("XDG_CONFIG_HOME");
    const QByteArray saved_tmp = qgetenv("TMPDIR");
    qputenv("XDG_CACHE_HOME", cache.toUtf8());
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    qputenv("TMPDIR", tmp.toUtf8());
    const QStringList tried { runtime, cache, config, tmp };

    // Folders in which nothing can be created, even by root: immutable folders.
    const auto chattr = [&](const char *flag, const QString &folder) {
        return QProcess::execute(QStringLiteral("chattr"), { QString::fromLatin1(flag), folder });
    };
    bool immutable = true;
    for (int i = 0; i < unusable; ++i)
        immutable = chattr("+i", tried.at(i)) == 0 && immutable;
    QString held_in;
    bool held = false;
    bool other = true;
    if (immutable) {
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("cannot take the one-instance lock .*")));
        SingleInstanceLock lock(QStringLiteral("ko_test_lock"));
        held = lock.is_held();
        other = lock.other_holder();
        held_in = QFileInfo(lock.file_name()).path();
        // A second start meets the first in the same folder.
        if (held) {
            SingleInstanceLock second(QStringLiteral("ko_test_lock"));
            QVERIFY(!second.is_held() && second.other_holder());
        }
    }
    for (int i = 0; i < unusable; ++i)
        chattr("-i", tried.at(i));
    qputenv("XDG_CACHE_HOME", saved_cache);
    qputenv("XDG_CONFIG_HOME", saved_config);
    qputenv("TMPDIR", saved_tmp);
    if (!immutable)
        KO_REAL_PART_MISSING("chattr cannot make the folders immutable here");

    QVERIFY(!other);
    QCOMPARE(held, !lock_in.isEmpty());
    if (held)
        QVERIFY2(held_in.startsWith(home.filePath(lock_in)), qPrintable(held_in));

    SingleInstanceLock holder(QStringLiteral("ko_test_lock"));
    SingleInstanceLock second(QStringLiteral("ko_test_lock"));
    QVERIFY(holder.is_held() && !holder.other_holder());
    QVERIFY(!second.is_held() && second.other_holder());
}

QTEST_GUILESS_MAIN(tst_platform_process)
#include "tst_platform_process.moc"
