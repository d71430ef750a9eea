#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>

class ManagedDesktop;
class QWidget;
class XvfbDisplay;

// What a compositing manager that starts or stops leaves of what the user arranged on the
// desktop round a program's window: nothing may change. The window is shown on a desktop with a
// real window manager; the user arranges it (another program has the keyboard, the window is
// minimised, or it is on another virtual desktop); the compositing manager starts, then stops
// (or, when it ran as the user arranged the window, stops, then starts).
// After each switch, once the program has taken it in, the arrangement must hold: the other
// program keeps the focus and gets every key typed, the minimised window stays unmapped and
// iconic, the window on another desktop stays there, and a window left shown keeps its place.
namespace compositorswitch {

enum class Arrangement { FocusElsewhere, Minimised, OtherDesktop };

// The rows of a test's table: each of `windows` (a name the test opens its window by, column
// "which") in each arrangement (column "arrangement"), with the compositing manager starting
// first or stopping first (column "compositor_at_first").
void add_rows(const QStringList &windows);

// `taken_in(compositing)` tells when the program has seen the compositing manager start (true)
// or stop (false). Empty when the arrangement held through both switches; otherwise the first
// fault. Leaves the compositing manager stopped.
QString keeps_arrangement(QWidget *window, Arrangement arrangement, bool compositor_at_first,
    ManagedDesktop &desktop, XvfbDisplay &display,
    const std::function<bool(bool compositing)> &taken_in);

} // namespace compositorswitch

Q_DECLARE_METATYPE(compositorswitch::Arrangement)
