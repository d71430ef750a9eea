/*
 * Runs the real Jinglebay program end to end. JinglebayDesk owns a temporary folder holding the
 * working folder, a fake node script that is put first on PATH, and numbered APPDATA folders. It
 * seeds the store before a start and reads the database back while the program runs.
 * JinglebayProcess starts one run with the desk's environment and finds its window, and the free
 * functions drive and inspect the X display through xdotool and Xlib. start_real_parts and set_up
 * come before a start, since the environment takes DISPLAY and PulseAudio from this process and
 * the fake node from set_up.
 */
#include "JinglebayRun.h"

#include "KoCommonAudioTable.h"
#include "KoCommonConfigTable.h"
#include "KoLocalDb.h"
#include "StorePeek.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <csignal>
#include <sys/types.h>

// Xlib last: its macros (None, Bool, KeyPress) clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace jbtest {

// Xlib's masks are ShiftMask 1, ControlMask 4 and Mod1Mask 8, which sum to 0x0d; the assertion
// keeps the header's constant equal to them.
static_assert(x_ctrl_shift_alt == (ControlMask | ShiftMask | Mod1Mask));

namespace {

bool write_file(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QStringList read_lines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Empty lines are dropped, so a missing file and an empty one both give an empty list.
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// A process that exists and is no zombie.
bool process_alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The command name in parentheses may itself hold ')', so the last one is taken; for "123
    // (node) S 1", end is 9 and line[11] is the state 'S'.
    const int end = line.lastIndexOf(')');
    return end > 0 && end + 2 < line.size() && line[end + 2] != 'Z';
}

int g_x_error = 0;

// Errors of X requests arrive asynchronously through this handler; returning 0 keeps this process
// running.
int remember_x_error(Display *, XErrorEvent *event)
{
    g_x_error = event->error_code;
    return 0;
}

} // namespace

JinglebayDesk::JinglebayDesk() = default;

JinglebayDesk::~JinglebayDesk()
{
    // The fake nodes outlive the program by design; they end with the test.
    for (const QString &pid : read_lines(m_dir.filePath(QStringLiteral("node.pids"))))
        ::kill(static_cast<pid_t>(pid.toLongLong()), SIGTERM);
}

bool JinglebayDesk::start_real_parts()
{
    if (!m_xvfb.start()) {
        m_error = QStringLiteral("Xvfb does not start: ") + m_xvfb.error();
        return false;
    }
    // Later X calls here, and the environment handed to the program, use this display.
    m_xvfb.use_as_default();
    if (!m_pulse.start({ "jb_a", "jb_b" })) {
        m_error = QStringLiteral("PulseAudio does not start: ") + m_pulse.error();
        return false;
    }
    return true;
}

bool JinglebayDesk::set_up()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString bin = m_dir.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    QDir().mkpath(work_dir() + QStringLiteral("/anchor"));
    // It logs where and how it was started, and keeps running like a real runtime would, until
    // the test's folder is gone (also after a test that did not get to end it).
    const QByteArray pids = QFile::encodeName(m_dir.filePath(QStringLiteral("node.pids")));
    // The script appends "$PWD|$*" to node.log and its own pid to node.pids, then sleeps in
    // one-second steps while node.pids exists, so it ends when the temporary folder is removed.
    const QByteArray node = "#!/bin/sh\n"
                            "echo \"$PWD|$*\" >> '"
        + QFile::encodeName(m_dir.filePath(QStringLiteral("node.log"))) + "'\necho $$ >> '" + pids
        + "'\nwhile [ -e '" + pids + "' ]; do sleep 1; done\n";
    const QString node_path = bin + QStringLiteral("/node");
    if (!write_file(node_path, node)
        || !QFile::setPermissions(node_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
        || !write_file(work_dir() + QStringLiteral("/start.js"), "// not run by the fake node\n")) {
        m_error = QStringLiteral("cannot write the working folder");
        return false;
    }
    // Gives m_appdata a first folder, so database_path is valid before any seed or start.
    fresh_appdata();
    return true;
}

QString JinglebayDesk::work_dir() const
{
    return m_dir.filePath(QStringLiteral("work"));
}

QString JinglebayDesk::effect_path(const QString &relative) const
{
    const QString path = work_dir() + QStringLiteral("/anchor/") + relative;
    QDir().mkpath(QFileInfo(path).path());
    return path;
}

void JinglebayDesk::fresh_appdata()
{
    // appdata1, appdata2 and so on, so each start can begin without a database.
    m_appdata = m_dir.filePath(QStringLiteral("appdata%1").arg(++m_appdata_count));
    QDir().mkpath(m_appdata);
}

QString JinglebayDesk::database_path() const
{
    return m_appdata + QStringLiteral("/koanchor/cache.db");
}

void JinglebayDesk::seed(
    const QMap<QString, QString> &settings, const QVector<Favourite> &favourites)
{
    QDir().mkpath(QFileInfo(database_path()).path());
    const QByteArray path = QFile::encodeName(database_path());
    // The store opens the file the provider names, so the writes land where the program will read
    // them.
    KoLocalDb::set_path_provider([path] { return path; });
    {
        KoLocalDb store;
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            store.config_table()->set_config(
                it.key().toStdString(), KoConfigValue(it.value().toStdString()));
        for (const Favourite &favourite : favourites) {
            store.common_audio_table()->add_common(favourite.md5.toStdString());
            store.common_audio_table()->set_shortcut(
                favourite.md5.toStdString(), favourite.modifier, favourite.key);
        }
    }
    KoLocalDb::set_path_provider({});
}

QString JinglebayDesk::setting(const QString &key) const
{
    return peek_rows_or_why(database_path(),
        QStringLiteral(
            "SELECT local_config_val FROM local_common_config WHERE local_config_key = '%1'")
            .arg(key))
        .value(0);
}

QStringList JinglebayDesk::favourites() const
{
    return peek_rows_or_why(
        database_path(), QStringLiteral("SELECT audio_md5 FROM local_common_audio ORDER BY id"));
}

QStringList JinglebayDesk::tables() const
{
    return peek_rows_or_why(database_path(),
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                       "'sqlite_%' ORDER BY name"));
}

QProcessEnvironment JinglebayDesk::environment(const QUrl &api_base_url) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("KO_API_BASE_URL"), api_base_url.toString());
    env.insert(QStringLiteral("APPDATA"), m_appdata);
    // Its starts meet each other, and neither the user's Jinglebay nor another test's.
    env.insert(QStringLiteral("JINGLEBAY_INSTANCE"), m_dir.path());
    // The bin folder comes first, so the program finds the fake node before any other.
    env.insert(QStringLiteral("PATH"),
        m_dir.filePath(QStringLiteral("bin")) + QLatin1Char(':')
            + env.value(QStringLiteral("PATH")));
    return env;
}

QStringList JinglebayDesk::node_calls() const
{
    return read_lines(m_dir.filePath(QStringLiteral("node.log")));
}

bool JinglebayDesk::nodes_running() const
{
    const QStringList pids = read_lines(m_dir.filePath(QStringLiteral("node.pids")));
    for (const QString &pid : pids)
        if (!process_alive(pid.toLongLong()))
            return false;
    // Any pid that is not alive gives false, and so does an empty list, when no node has started
    // yet.
    return !pids.isEmpty();
}

JinglebayProcess::~JinglebayProcess()
{
    // A run still going at destruction is killed and given five seconds to end.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString JinglebayProcess::program()
{
    // The program's path is fixed when this test is built.
    return QStringLiteral(KO_JINGLEBAY_PROGRAM);
}

bool JinglebayProcess::start(const JinglebayDesk &desk, const QUrl &api_base_url)
{
    m_process.setProcessEnvironment(desk.environment(api_base_url));
    m_process.setWorkingDirectory(desk.work_dir());
    // Standard output and error are merged, so output() holds both.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(program(), QStringList());
    return m_process.waitForStarted(kotest::hang_guard_ms);
}

bool JinglebayProcess::start_with_window(const JinglebayDesk &desk, const QUrl &api_base_url)
{
    if (start(desk, api_base_url) && !wait_for_window().isEmpty())
        return true;
    qWarning("%s", qPrintable(output()));
    return false;
}

QString JinglebayProcess::wait_for_window(int timeout_ms)
{
    QString id;
    (void)QTest::qWaitFor(
        [&] {
            // A program that has exited ends the wait at once, with the id still empty.
            if (!is_running())
                return true;
            QByteArray out;
            // --all makes every condition match, the process id and the main window's title; the
            // first id found is kept.
            if (xdotool({ "search", "--all", "--onlyvisible", "--pid", QString::number(pid()),
                            "--name", QStringLiteral("柯朵坊麦台精灵") },
                    &out))
                id = QString::fromLatin1(out).split('\n', Qt::SkipEmptyParts).value(0);
            return !id.isEmpty();
        },
        timeout_ms);
    return id;
}

bool JinglebayProcess::wait_for_exit(int timeout_ms, int *exit_code)
{
    // A program that has already ended returns true at once; only a timeout gives false.
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(timeout_ms))
        return false;
    if (exit_code)
        *exit_code = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    return true;
}

QString JinglebayProcess::output()
{
    // readAll drains what QProcess has buffered, so the text is kept and each call returns all
    // output so far.
    m_output += QString::fromUtf8(m_process.readAll());
    return m_output;
}

bool xdotool(const QStringList &args, QByteArray *out)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    // A timeout or a crash of xdotool gives false without touching out.
    if (!process.waitForFinished(kotest::hang_guard_ms)
        || process.exitStatus() != QProcess::NormalExit)
        return false;
    // out is filled even when xdotool exits non-zero, so a search without matches still hands back
    // its empty output.
    if (out)
        *out = process.readAllStandardOutput();
    return process.exitCode() == 0;
}

QStringList visible_windows(const QString &title_pattern)
{
    QByteArray out;
    // Failure is not checked: a search with no match gives no output, hence an empty list.
    xdotool({ "search", "--onlyvisible", "--name", title_pattern }, &out);
    return QString::fromLatin1(out).split('\n', Qt::SkipEmptyParts);
}

QRect window_geometry(const QString &window_id)
{
    QByteArray out;
    if (!xdotool({ "getwindowgeometry", "--shell", window_id }, &out))
        return QRect();
    QMap<QString, int> values;
    // --shell prints KEY=value lines such as X=10 and WIDTH=800; keys not found read as 0.
    for (const QString &line : QString::fromLatin1(out).split('\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split('=');
        if (parts.size() == 2)
            values.insert(parts[0], parts[1].toInt());
    }
    return QRect(
        values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"));
}

QColor screen_pixel(const QPoint &point)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return QColor();
    QColor colour;
    if (XImage *image = XGetImage(
            display, DefaultRootWindow(display), point.x(), point.y(), 1, 1, AllPlanes, ZPixmap)) {
        const unsigned long pixel = XGetPixel(image, 0, 0);
        // The masks pick each channel out of the pixel; the fixed shifts fit masks at bits 16–23,
        // 8–15 and 0–7.
        colour = QColor(static_cast<int>((pixel & image->red_mask) >> 16),
            static_cast<int>((pixel & image->green_mask) >> 8),
            static_cast<int>(pixel & image->blue_mask));
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return colour;
}

bool click_at(const QPoint &point, int button)
{
    // --sync waits until the pointer has arrived before clicking.
    return xdotool({ "mousemove", "--sync", QString::number(point.x()), QString::number(point.y()),
        "click", QString::number(button) });
}

bool key_grabbed_elsewhere(const char *keysym, unsigned modifiers)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym));
    XErrorHandler previous = XSetErrorHandler(remember_x_error);
    g_x_error = 0;
    // Grabbing the same key and modifiers on the root window fails with BadAccess when another
    // client already holds that grab.
    XGrabKey(
        display, code, modifiers, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    // XSync makes the server answer now, so any error reaches the handler before g_x_error is
    // read.
    XSync(display, False);
    const bool held = g_x_error == BadAccess;
    if (!held) {
        // The test grab succeeded, so it is released again, leaving the display as it was found.
        XUngrabKey(display, code, modifiers, DefaultRootWindow(display));
        XSync(display, False);
    }
    // The previous handler is put back before the display is closed.
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return held;
}

} // namespace jbtest
