/*
 * Starts Xvfb in a forked child and learns its display number through a pipe that is passed with
 * -displayfd. Each start makes a new temporary folder for the frame buffer file, which
 * screen_picture() decodes. stop() signals the child and reaps it, and it runs before each start,
 * in fail() and in the destructor, so at most one server per object is alive. The static
 * for_application() instance, set up by start_for_application(), supplies DISPLAY and the xcb
 * platform before the application exists, and send_keys() runs xdotool against that display.
 */
#include "XvfbDisplay.h"
#include "TestWaits.h"
#include "XvfbScreenFile.h"

#include <QGuiApplication>
#include <QProcess>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

// Waits for the child to end, up to timeout_ms; true when it did.
bool wait_for_exit(pid_t pid, int timeout_ms)
{
    // Polls every 10 ms, so 5000 ms allows up to 501 checks. ECHILD means there is no such child
    // left to wait for, which counts as ended.
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
        const pid_t done = waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD))
            return true;
        usleep(10 * 1000);
    }
    return false;
}

} // namespace

XvfbDisplay::~XvfbDisplay()
{
    stop();
}

bool XvfbDisplay::fail(const QString &message)
{
    m_error = message;
    stop();
    return false;
}

bool XvfbDisplay::start(const QString &screen)
{
    return start(screen, QStringList());
}

bool XvfbDisplay::start(const QString &screen, const QStringList &extra_arguments)
{
    // Ends any earlier server and drops its display and screen folder before the new one starts.
    stop();
    m_error.clear();
    // Xvfb writes its display number to the write end; the parent reads from the other end.
    int ready[2];
    if (pipe(ready) != 0)
        return fail(
            QStringLiteral("pipe for Xvfb: %1").arg(QString::fromLocal8Bit(strerror(errno))));

    // The screen file shows the pointer where it lies; -nocursor keeps it off the pictures.
    m_screen_dir = std::make_unique<QTemporaryDir>();
    if (!m_screen_dir->isValid()) {
        close(ready[0]);
        close(ready[1]);
        return fail(QStringLiteral("no folder for Xvfb's screen file"));
    }
    const QByteArray fd = QByteArray::number(ready[1]);
    const QByteArray size = screen.toLatin1();
    QList<QByteArray> arguments { "Xvfb", "-displayfd", fd, "-screen", "0", size, "-nolisten", "tcp",
        "-noreset", "-fbdir", QFile::encodeName(m_screen_dir->path()), "-nocursor" };
    for (const QString &argument : extra_arguments)
        arguments.append(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Taken before fork so the child can check whether its parent is still the test.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(ready[0]);
        close(ready[1]);
        return fail(QStringLiteral("fork for Xvfb failed"));
    }
    if (pid == 0) {
        // The server must not outlive a test that crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent ended before prctl took effect, the death signal would never come, so the
        // child gives up.
        if (getppid() != parent)
            _exit(127);
        close(ready[0]);
        // Standard input and output go to /dev/null; standard error stays inherited.
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, STDIN_FILENO);
            dup2(null_fd, STDOUT_FILENO);
        }
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    m_pid = pid;
    // The parent keeps no write end, so read returns 0 once Xvfb exits without writing, which ends
    // the loop.
    close(ready[1]);

    // Xvfb writes its display number, then a newline, once it accepts clients.
    QByteArray number;
    pollfd poller { ready[0], POLLIN, 0 };
    // Each pass counts 100 ms even when poll returns sooner, so the wait is at most about
    // hang_guard_ms.
    for (int waited = 0; !number.endsWith('\n') && waited < kotest::hang_guard_ms;) {
        const int polled = poll(&poller, 1, 100);
        waited += 100;
        if (polled <= 0)
            continue;
        char buffer[32];
        const ssize_t got = read(ready[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        number.append(buffer, int(got));
    }
    close(ready[0]);
    bool ok = false;
    // For example "99\n" gives 99 and the display ":99"; empty or non-numeric text fails.
    const int display_number = number.trimmed().toInt(&ok);
    if (!ok)
        return fail(QStringLiteral("Xvfb did not start (is it installed?)"));
    m_display = QStringLiteral(":%1").arg(display_number);
    return true;
}

void XvfbDisplay::stop()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        // SIGTERM first, with 5 s to end, then SIGKILL with another 5 s.
        if (!wait_for_exit(m_pid, 5000)) {
            kill(m_pid, SIGKILL);
            wait_for_exit(m_pid, 5000);
        }
    }
    // Reset even when no server ran, so is_running() and display() read as stopped.
    m_pid = -1;
    m_display.clear();
    m_screen_dir.reset();
}

QImage XvfbDisplay::screen_picture()
{
    if (!is_running() || !m_screen_dir) {
        m_error = QStringLiteral("no display to look at");
        return QImage();
    }
    return xvfbscreen::read(m_screen_dir->filePath(QStringLiteral("Xvfb_screen0")), &m_error);
}

void XvfbDisplay::use_as_default() const
{
    qputenv("DISPLAY", m_display.toLocal8Bit());
}

bool XvfbDisplay::send_keys(const QStringList &keys)
{
    if (!is_running()) {
        m_error = QStringLiteral("no display to send keys to");
        return false;
    }
    QProcess xdotool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    xdotool.setProcessEnvironment(environment);
    // Merged output lets the error message include whatever xdotool printed.
    xdotool.setProcessChannelMode(QProcess::MergedChannels);
    xdotool.start(QStringLiteral("xdotool"), QStringList { QStringLiteral("key") } + keys);
    if (!xdotool.waitForFinished(kotest::hang_guard_ms)
        || xdotool.exitStatus() != QProcess::NormalExit || xdotool.exitCode() != 0) {
        m_error = QStringLiteral("xdotool key %1 failed: %2 %3")
                      .arg(keys.join(QLatin1Char(' ')), xdotool.errorString(),
                          QString::fromLocal8Bit(xdotool.readAll()));
        // Reached after a timeout too, when xdotool may still be running.
        xdotool.kill();
        xdotool.waitForFinished(1000);
        return false;
    }
    return true;
}

XvfbDisplay &XvfbDisplay::for_application()
{
    // A function-local static is built on first use and destroyed at exit, and its destructor
    // stops the server.
    static XvfbDisplay display;
    return display;
}

void XvfbDisplay::start_for_application()
{
    XvfbDisplay &display = for_application();
    // On failure the environment is left as it was, and error() keeps the reason for
    // missing_for_application().
    if (!display.start())
        return;
    display.use_as_default();
    qputenv("QT_QPA_PLATFORM", "xcb");
}

QString XvfbDisplay::missing_for_application()
{
    if (!for_application().is_running())
        return for_application().error();
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return QStringLiteral("the application is not on the xcb platform");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        return QStringLiteral("xdotool is not installed");
    return {};
}
