// Starting a program hidden, and the one-instance lock, as both programs use them.
#include "AbstractSocketNames.h"
#include "HelperProcess.h"
#include "HiddenProcess.h"
#include "RealPartRequired.h"
#include "SingleInstanceLock.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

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
// Environment variables changed for a while: set, or unset for a null value; put back as they
// were when the object goes.
class EnvironmentChange {
public:
    void set(const char *name, const QByteArray &value)
    {
        if (!m_saved.contains(name))
            m_saved.insert(name, qgetenv(name));
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvironmentChange()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value().isNull())
                qunsetenv(it.key().constData());
            else
                qputenv(it.key().constData(), it.value());
        }
    }

private:
    QMap<QByteArray, QByteArray> m_saved;
};

} // namespace

class tst_platform_process : public QObject {
    Q_OBJECT

    // A runtime folder of each test's own.
    std::unique_ptr<QTemporaryDir> m_runtime;
    // The locks' identifier, of this process's own, so that parallel runs do not meet.
    const QString m_identifier
        = QStringLiteral("ko_test_lock_%1").arg(QCoreApplication::applicationPid());

private slots:
    void init();
    void hidden_start();
    void hidden_start_failures_data();
    void hidden_start_failures();
    void helper_start_data();
    void helper_start();
    void lock_held_once();
    void lock_found_whatever_the_environment_data();
    void lock_found_whatever_the_environment();
    void foreign_temporary_folder_is_never_used_data();
    void foreign_temporary_folder_is_never_used();
    void name_taken_by_another_user_is_not_an_instance_data();
    void name_taken_by_another_user_is_not_an_instance();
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
    QVERIFY(!abstract_socket_bound(SingleInstanceLock::name_for(m_identifier)));
    {
        SingleInstanceLock first(m_identifier);
        QVERIFY(first.is_held() && !first.other_holder());
        QCOMPARE(first.name(), QStringLiteral("%1-%2").arg(m_identifier).arg(::getuid()));
        QVERIFY(abstract_socket_bound(first.name()));
        SingleInstanceLock second(m_identifier);
        QVERIFY(!second.is_held() && second.other_holder());
        SingleInstanceLock other(m_identifier + QStringLiteral("_other"));
        QVERIFY(other.is_held());

        // A scope of its own is a separate set of instances, one per scope.
        SingleInstanceLock scoped(m_identifier, QStringLiteral("/some/folder"));
        QVERIFY(scoped.is_held());
        QVERIFY(scoped.name().startsWith(first.name() + QLatin1Char('-')));
        SingleInstanceLock same_scope(m_identifier, QStringLiteral("/some/folder"));
        QVERIFY(!same_scope.is_held() && same_scope.other_holder());
        SingleInstanceLock other_scope(m_identifier, QStringLiteral("/some/other"));
        QVERIFY(other_scope.is_held());
    }
    // Released with its holder.
    QVERIFY(!abstract_socket_bound(SingleInstanceLock::name_for(m_identifier)));
    SingleInstanceLock again(m_identifier);
    QVERIFY(again.is_held());
}

// Two starts of one user meet whatever their environments say: the runtime folder, the user's
// folders and the temporary folder may all differ, be missing or be unusable.
void tst_platform_process::lock_found_whatever_the_environment_data()
{
    QTest::addColumn<QStringList>("second_environment"); // NAME=value; NAME alone: unset
    QTest::newRow("no runtime folder") << QStringList { "XDG_RUNTIME_DIR" };
    QTest::newRow("another runtime folder") << QStringList { "XDG_RUNTIME_DIR=<new>" };
    QTest::newRow("a runtime folder that cannot be written")
        << QStringList { "XDG_RUNTIME_DIR=<file>" };
    QTest::newRow("every folder elsewhere") << QStringList { "XDG_RUNTIME_DIR=<new>",
        "XDG_CACHE_HOME=<new>", "XDG_CONFIG_HOME=<new>", "TMPDIR=<new>" };
}

void tst_platform_process::lock_found_whatever_the_environment()
{
    QFETCH(QStringList, second_environment);
    SingleInstanceLock first(m_identifier);
    QVERIFY(first.is_held());

    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    QFile file(elsewhere.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    EnvironmentChange environment;
    int made = 0;
    for (const QString &entry : second_environment) {
        const QByteArray name = entry.section(QLatin1Char('='), 0, 0).toUtf8();
        QString value = entry.section(QLatin1Char('='), 1);
        if (value == QLatin1String("<new>")) {
            value = elsewhere.filePath(QString::number(++made));
            QVERIFY(QDir().mkpath(value));
            QVERIFY(QFile::setPermissions(
                value, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        } else if (value == QLatin1String("<file>")) {
            value = file.fileName();
        }
        environment.set(name.constData(),
            entry.contains(QLatin1Char('=')) ? QFile::encodeName(value) : QByteArray());
    }
    SingleInstanceLock second(m_identifier);
    const bool held = second.is_held();
    const bool other = second.other_holder();
    QVERIFY(!held);
    QVERIFY(other);
}

// The name of the old fixed-name lock folder in the temporary folder, made first by someone
// else, a link, or open to all: the lock never uses it, even when none of the user's folders
// can be written.
void tst_platform_process::foreign_temporary_folder_is_never_used_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("owned by another user") << QStringLiteral("foreign");
    QTest::newRow("a link") << QStringLiteral("link");
    QTest::newRow("open to all") << QStringLiteral("open");
}

void tst_platform_process::foreign_temporary_folder_is_never_used()
{
    QFETCH(QString, kind);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString tmp = root.filePath(QStringLiteral("tmp"));
    const QString target = root.filePath(QStringLiteral("target"));
    QVERIFY(QDir().mkpath(tmp) && QDir().mkpath(target));
    const QString squatted
        = QDir(tmp).filePath(QStringLiteral("%1-%2").arg(m_identifier).arg(::getuid()));
    const QString used = kind == QLatin1String("link") ? target : squatted;
    if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(target, squatted));
    else
        QVERIFY(QDir().mkpath(squatted));
    QVERIFY(::chmod(QFile::encodeName(used).constData(), 0777) == 0);
    if (kind != QLatin1String("open") && ::getuid() == 0)
        QVERIFY(::chown(QFile::encodeName(used).constData(), 65534, 65534) == 0);
    if (kind == QLatin1String("foreign") && ::getuid() != 0)
        KO_REAL_PART_MISSING("only root can make a folder of another user's");

    // No runtime, cache or configuration folder can be written: each names a file; and nothing
    // new can be made in the temporary folder itself: it is immutable.
    QFile file(root.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    EnvironmentChange environment;
    for (const char *name : { "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME" })
        environment.set(name, QFile::encodeName(file.fileName()));
    environment.set("TMPDIR", QFile::encodeName(tmp));
    const auto chattr = [&](const char *flag) {
        return QProcess::execute(QStringLiteral("chattr"), { QString::fromLatin1(flag), tmp });
    };
    if (chattr("+i") != 0)
        KO_REAL_PART_MISSING("chattr cannot make the temporary folder immutable here");
    bool held = false;
    bool other = true;
    QStringList made;
    {
        SingleInstanceLock first(m_identifier);
        SingleInstanceLock second(m_identifier);
        held = first.is_held() && !second.is_held();
        other = first.other_holder() || !second.other_holder();
        made = QDir(used).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    chattr("-i");
    QVERIFY(held);
    QVERIFY(!other);
    QCOMPARE(made, QStringList());
}

// Another user may bind the name first (the abstract namespace has no owners): that must not
// stop the program, which runs without the lock and says so. Nor does a name bound by a socket
// that nobody listens on.
void tst_platform_process::name_taken_by_another_user_is_not_an_instance_data()
{
    QTest::addColumn<bool>("listening");
    QTest::newRow("listening") << true;
    QTest::newRow("bound only") << false;
}

void tst_platform_process::name_taken_by_another_user_is_not_an_instance()
{
    QFETCH(bool, listening);
    if (::getuid() != 0)
        KO_REAL_PART_MISSING("only root can start a process as another user");
    const QByteArray name = SingleInstanceLock::name_for(m_identifier).toUtf8();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    QVERIFY(name.size() + 1 < int(sizeof(address.sun_path)));
    std::memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
    const auto size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));

    int ready[2];
    QVERIFY(::pipe(ready) == 0);
    const pid_t squatter = ::fork();
    QVERIFY(squatter >= 0);
    if (squatter == 0) {
        // Only system calls between fork and the end.
        char done = 0;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::setgid(65534) == 0 && ::setuid(65534) == 0 && fd >= 0
            && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), size) == 0
            && (!listening || ::listen(fd, 4) == 0))
            done = 1;
        (void)!::write(ready[1], &done, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char done = 0;
    const bool told = ::read(ready[0], &done, 1) == 1;
    ::close(ready[0]);

    bool held = true;
    bool other = true;
    if (told && done == 1) {
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(listening ? QStringLiteral("one-instance name .* is held by user "
                                                          "65534 .*running without the lock")
                                         : QStringLiteral("cannot take the one-instance name .*")));
        SingleInstanceLock lock(m_identifier);
        held = lock.is_held();
        other = lock.other_holder();
    }
    ::kill(squatter, SIGKILL);
    ::waitpid(squatter, nullptr, 0);
    QVERIFY2(told && done == 1, "the other user's process could not bind the name");
    QVERIFY(!held);
    QVERIFY(!other);

    // Once it is gone, the name is ours.
    SingleInstanceLock lock(m_identifier);
    QVERIFY(lock.is_held());
}

QTEST_GUILESS_MAIN(tst_platform_process)
#include "tst_platform_process.moc"
