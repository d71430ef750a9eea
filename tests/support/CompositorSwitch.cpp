/*
 * Drives the compositor-switch tests: add_rows fills the data table with every window name,
 * arrangement and switch order, and keeps_arrangement runs one row. A row may first start the
 * compositing manager, then arranges the window through ManagedDesktop and records its Facts as
 * the baseline. It then toggles the compositing manager twice. After each toggle it waits for the
 * program's taken_in callback, lets both the application and the window manager finish pending
 * work, and calls check against that baseline. The helpers arrange, check and name each switch
 * over the same three Arrangement values, so a new arrangement needs all three extended as well as
 * add_rows.
 */
#include "CompositorSwitch.h"

#include "ManagedDesktop.h"
#include "TestWaits.h"
#include "XvfbDisplay.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>

namespace compositorswitch {

namespace {

// WM_STATE's IconicState.
constexpr int kIconic = 3;
// The desktop the window is sent to; the user stays on the first.
constexpr int kAway = 1;

// The keys typed after each switch in the FocusElsewhere case; check compares the typing window's
// count of presses with kTyped.size(), which is 5.
const QStringList kTyped { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
    QStringLiteral("d"), QStringLiteral("e") };

// Everything the application asked of the X server has been handled once this returns.
void sync_application()
{
    // Events already posted are handled first, so requests made while handling them go out before
    // the round trip below.
    QCoreApplication::processEvents();
    xcb_connection_t *connection = QX11Info::connection();
    // GetInputFocus has a reply, so waiting for it on the application's own connection means the
    // server has handled every earlier request on that connection; the reply itself is freed
    // unread.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// Puts the window into the arrangement; empty on success, otherwise the reason it could not.
QString arrange(QWidget *window, Arrangement arrangement, ManagedDesktop &desktop)
{
    switch (arrangement) {
    case Arrangement::FocusElsewhere:
        // The desktop's typing window takes the focus away from the program's window; on failure
        // the desktop's own error is passed on.
        return desktop.activate_typing_window() ? QString() : desktop.error();
    case Arrangement::Minimised: {
        window->showMinimized();
        // Minimising is asynchronous: the window manager must set WM_STATE to IconicState and
        // unmap the window, so both are polled until hang_guard_ms runs out.
        const bool iconic = QTest::qWaitFor(
            [&] {
                const ManagedDesktop::Facts facts = desktop.facts(quint32(window->winId()));
                return facts.wm_state == kIconic && !facts.mapped;
            },
            kotest::hang_guard_ms);
        // The message carries the Facts read after the wait has ended.
        return iconic ? QString()
                      : QStringLiteral("the window did not minimise: ")
                + desktop.facts(quint32(window->winId())).describe();
    }
    case Arrangement::OtherDesktop:
        // send_to_desktop itself waits until the window is on kAway and unmapped.
        return desktop.send_to_desktop(quint32(window->winId()), kAway) ? QString()
                                                                         : desktop.error();
    }
    // Reached only for a value outside the enum; treated as nothing to arrange.
    return {};
}

// The arrangement as it is now; empty when it still holds.
QString check(QWidget *window, Arrangement arrangement, ManagedDesktop &desktop,
    XvfbDisplay &display, const ManagedDesktop::Facts &before)
{
    // Read before any keys are typed, so position and desktop are what the switch left.
    const ManagedDesktop::Facts now = desktop.facts(quint32(window->winId()));
    switch (arrangement) {
    case Arrangement::FocusElsewhere: {
        // Keys go to whichever window has the focus; if the program took the focus, the typing
        // window counts fewer than five presses.
        if (!display.send_keys(kTyped))
            return display.error();
        // take_key_presses also resets the count, so each call of check counts only the keys it
        // typed itself.
        const int got = desktop.take_key_presses();
        const bool focused = desktop.typing_window_has_focus();
        // Example: if the program took the keyboard after the third key, got is 3 and focused is
        // false, giving "the other program got 3 of 5 keys typed and lost the focus".
        if (got != kTyped.size() || !focused)
            return QStringLiteral("the other program got %1 of %2 keys typed%3")
                .arg(got)
                .arg(kTyped.size())
                .arg(focused ? QString() : QStringLiteral(" and lost the focus"));
        // The window left shown must stay mapped, on the same desktop, at the same root position
        // as recorded just after arranging.
        if (!now.mapped || now.position != before.position || now.desktop != before.desktop)
            return QStringLiteral("the window was %1, is %2").arg(before.describe(), now.describe());
        return {};
    }
    case Arrangement::Minimised:
        // The server's view (unmapped, iconic) and Qt's own view must both still say minimised;
        // the program restoring the window breaks at least one of them.
        if (now.mapped || now.wm_state != kIconic || !window->isMinimized())
            return QStringLiteral("the minimised window is %1").arg(now.describe());
        return {};
    case Arrangement::OtherDesktop:
        // The window must stay unmapped on kAway while the desktop shown stays 0; following the
        // window to desktop 1 fails the last test.
        if (now.mapped || now.desktop != kAway || desktop.current_desktop() != 0)
            return QStringLiteral("the window sent to desktop %1 is %2; desktop %3 shows")
                .arg(kAway)
                .arg(now.describe())
                .arg(desktop.current_desktop());
        return {};
    }
    return {};
}

// The arrangement as it appears in a row's name.
QString name(Arrangement arrangement)
{
    switch (arrangement) {
    case Arrangement::FocusElsewhere:
        return QStringLiteral("another program has the keyboard");
    case Arrangement::Minimised:
        return QStringLiteral("minimised");
    case Arrangement::OtherDesktop:
        return QStringLiteral("on another desktop");
    }
    return {};
}

} // namespace

// Rows multiply: 2 orders × 3 arrangements × windows.size(); two windows give 12 rows, each named
// like "X, minimised, compositor starts, stops" for a window X.
void add_rows(const QStringList &windows)
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<Arrangement>("arrangement");
    QTest::addColumn<bool>("compositor_at_first");
    // at_first true means the compositing manager already runs while the window is arranged, so
    // keeps_arrangement stops it, then starts it.
    for (const bool at_first : { false, true }) {
        const QString order = at_first ? QStringLiteral("compositor stops, starts")
                                       : QStringLiteral("compositor starts, stops");
        for (const Arrangement arrangement :
            { Arrangement::FocusElsewhere, Arrangement::Minimised, Arrangement::OtherDesktop }) {
            for (const QString &which : windows) {
                QTest::newRow(
                    qPrintable(QStringLiteral("%1, %2, %3").arg(which, name(arrangement), order)))
                    << which << arrangement << at_first;
            }
        }
    }
}

QString keeps_arrangement(QWidget *window, Arrangement arrangement, bool compositor_at_first,
    ManagedDesktop &desktop, XvfbDisplay &display,
    const std::function<bool(bool compositing)> &taken_in)
{
    // Becomes null if the window is destroyed during a switch; tested before each check
    // dereferences the window.
    const QPointer<QWidget> alive(window);
    // Starting it first and waiting for taken_in(true) puts the program in its compositing state
    // before the window is arranged.
    if (compositor_at_first) {
        if (!desktop.start_compositor())
            return desktop.error();
        if (!QTest::qWaitFor([&] { return taken_in(true); }, kotest::hang_guard_ms))
            return QStringLiteral("the program did not see the compositing manager start");
    }
    QString fault = arrange(window, arrangement, desktop);
    if (!fault.isEmpty())
        return QStringLiteral("arranging: ") + fault;
    // The application's requests are handled before the baseline is read, so before is the
    // arranged state and not one still in flight.
    sync_application();
    const ManagedDesktop::Facts before = desktop.facts(quint32(window->winId()));
    // With compositor_at_first false this runs {true, false}: start, then stop; with true it runs
    // {false, true}: stop, then start.
    for (const bool compositing : { !compositor_at_first, compositor_at_first }) {
        if (!(compositing ? desktop.start_compositor() : desktop.stop_compositor()))
            return desktop.error();
        if (!QTest::qWaitFor([&] { return taken_in(compositing); }, kotest::hang_guard_ms))
            return QStringLiteral("the program did not see the compositing manager %1")
                .arg(compositing ? QStringLiteral("start") : QStringLiteral("stop"));
        // Whatever the program asked of the server and the window manager is done by now.
        sync_application();
        // The window manager must answer a fresh request before the window's facts are read.
        if (!desktop.round_trip_through_window_manager())
            return desktop.error();
        if (!alive)
            return QStringLiteral("the window closed");
        // Compared with the single baseline taken before the first toggle.
        fault = check(window, arrangement, desktop, display, before);
        if (!fault.isEmpty())
            return QStringLiteral("after the compositing manager %1: %2")
                .arg(compositing ? QStringLiteral("started") : QStringLiteral("stopped"), fault);
    }
    // In the stop-then-start order the compositing manager runs again here, and stopping it leaves
    // it stopped as the header promises.
    if (desktop.compositor_running() && !desktop.stop_compositor())
        return desktop.error();
    return {};
}

} // namespace compositorswitch
