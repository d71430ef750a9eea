/*
 * Changes the display's keyboard layout in two steps. set_keyboard_layout first runs setxkbmap in
 * a child process pointed at the display, unless the layouts are empty. It then locks the XKB
 * group over a short-lived Xlib connection and reads the state back to confirm it.
 * set_keyboard_layout_named splits the data-row form into those arguments, and keycode_typing
 * opens its own connection to find a key under the group in force.
 */
#include "KeyboardLayoutSwitch.h"

#include "TestWaits.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

// Lets callers pass a null error pointer.
bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

bool run_setxkbmap(const QString &display, const QString &layouts, QString *error)
{
    QProcess setxkbmap;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    setxkbmap.setProcessEnvironment(environment);
    // Merged channels, so the failure message carries both what setxkbmap printed and its errors.
    setxkbmap.setProcessChannelMode(QProcess::MergedChannels);
    setxkbmap.start(QStringLiteral("setxkbmap"), { QStringLiteral("-layout"), layouts });
    // Success needs a normal exit with code 0 within hang_guard_ms; a crash, a non-zero code or a
    // timeout falls through.
    if (setxkbmap.waitForFinished(kotest::hang_guard_ms)
        && setxkbmap.exitStatus() == QProcess::NormalExit && setxkbmap.exitCode() == 0)
        return true;
    const QString output = QString::fromLocal8Bit(setxkbmap.readAll());
    // A child still running after a timeout is killed, then waited for briefly.
    setxkbmap.kill();
    setxkbmap.waitForFinished(1000);
    return fail(error,
        QStringLiteral("setxkbmap %1 failed: %2 %3").arg(layouts, setxkbmap.errorString(), output));
}

} // namespace

bool set_keyboard_layout(const QString &display, const QString &layouts, int group, QString *error)
{
    if (!layouts.isEmpty() && !run_setxkbmap(display, layouts, error))
        return false;
    Display *connection = XOpenDisplay(qPrintable(display));
    if (!connection)
        return fail(error, QStringLiteral("cannot open display %1").arg(display));
    const bool locked = XkbLockGroup(connection, XkbUseCoreKbd, unsigned(group));
    // XkbLockGroup only queues the request; XSync makes the server handle it before the state is
    // read.
    XSync(connection, False);
    XkbStateRec state {};
    // Reading the group back catches a lock that the server did not apply as asked.
    const bool in_force = locked && XkbGetState(connection, XkbUseCoreKbd, &state) == Success
        && state.group == group;
    XCloseDisplay(connection);
    return in_force || fail(error, QStringLiteral("layout group %1 not in force").arg(group));
}

bool set_keyboard_layout_named(
    const QString &display, const QString &layouts_and_group, QString *error)
{
    const QStringList parts = layouts_and_group.split(QLatin1Char(':'));
    // "us,ru:1" gives layouts "us,ru" and group 1; "us" alone gives group 0, since value(1) is
    // then empty and converts to 0.
    return set_keyboard_layout(display, parts.first(), parts.value(1).toInt(), error);
}

int keycode_typing(const QString &display, const char *keysym_name)
{
    Display *connection = XOpenDisplay(qPrintable(display));
    if (!connection)
        return 0;
    XkbStateRec state {};
    // Only the state's group is used: level 0 of that group is the symbol a key types without
    // modifiers.
    XkbGetState(connection, XkbUseCoreKbd, &state);
    const KeySym wanted = XStringToKeysym(keysym_name);
    int found = 0;
    int min_keycode = 0;
    int max_keycode = 0;
    XDisplayKeycodes(connection, &min_keycode, &max_keycode);
    // Stops at the lowest matching keycode; an unknown keysym name gives NoSymbol, so found stays
    // 0.
    for (int keycode = min_keycode; keycode <= max_keycode && found == 0; ++keycode) {
        if (wanted != NoSymbol
            && XkbKeycodeToKeysym(connection, KeyCode(keycode), state.group, 0) == wanted)
            found = keycode;
    }
    XCloseDisplay(connection);
    return found;
}
