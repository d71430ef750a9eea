#pragma once

#include <QImage>
#include <QRgb>
#include <QString>

#include <functional>

class DesktopStandIn;
class QWidget;

// How a real top-level window shows on the screen, pixel by pixel, against the window's own
// rendering of itself without a background (what a translucent window shows; an opaque one
// fills the rest with its palette). Pixels the window renders fully opaque must show as
// rendered; the rest (a translucent margin, rounded corners, a soft shadow) show whatever the
// screen has there: the wallpaper where nothing draws them, black where an X server without a
// compositing manager draws them anyway. Qt draws a graphics effect on a window itself shifted
// by the effect's margin on the screen but not in a grab: compare such a window only while
// its effect is off.
struct ShownWindow {
    int opaque = 0; // pixels the window renders fully opaque
    int opaque_changed = 0; // of those, shown in another colour
    int see_through = 0; // pixels the window renders not fully opaque
    int see_through_covered = 0; // of those, shown other than the wallpaper
    int see_through_black = 0; // of those, shown black
    int edge = 0; // pixels of the window's outermost ring on the screen
    int edge_black = 0; // of those, shown black
    bool window_closed = false; // the window went while the test waited for it

    // Compares the window with a picture of the whole screen on a wallpaper of one colour.
    static ShownWindow compare(QWidget *window, const QImage &screen, QRgb wallpaper);
    // The whole screen of the application's display (XvfbDisplay::for_application) as a monitor
    // would show it: the server's frame buffer file, not GetImage on the root.
    static QImage grab_screen();
    // Waits, as the window paints, until it shows cut to what it paints opaque: its opaque
    // pixels as rendered, the wallpaper everywhere else. Empty when it does; otherwise what the
    // screen showed last. `screen`, when given, receives the last picture of the screen.
    static QString wait_until_cut(QWidget *window, QRgb wallpaper, QImage *screen = nullptr);
    // Waits until the window is as a compositing manager gets it: no shape of its own, a
    // graphics effect on it turned on, and (for a window without one) its opaque pixels shown
    // as rendered and every other pixel drawn over the wallpaper, unblended, since nothing
    // composites. Empty when it is; otherwise what differs.
    static QString wait_until_translucent(QWidget *window, QRgb wallpaper);
    // With the stand-in's compositing manager running and the window open: the window is
    // whole, is cut once the manager ends, and whole again once it starts again, keeping its
    // one X window (and visual), its place, size, state and visibility throughout. Leaves the
    // manager ended. Empty when all went so; otherwise the first fault.
    static QString follows_compositor(QWidget *window, QRgb wallpaper, DesktopStandIn &stand_in);
    // Waits until the window is shown on the screen. Unlike QTest::qWaitForWindowExposed this
    // never keeps hold of one native window, so it also serves a window whose native window
    // goes and comes during the wait.
    static bool wait_exposed(QWidget *window);
    // The depth of the window's X window as the X server has it (32 for an ARGB visual, 24 for
    // an opaque one); 0 when it has none.
    static int x_depth(QWidget *window);
    // Empty when the window's X window has `depth`, else what it has.
    static QString check_depth(QWidget *window, int depth);

    // Drawn as the window renders itself, and nothing drawn where it is not opaque.
    bool is_clean() const
    {
        return opaque > 0 && opaque_changed == 0 && see_through_covered == 0 && edge_black == 0;
    }
    QString describe() const;

private:
    // Compares again and again until `accepted` holds or `timeout_ms` of real time have passed.
    static ShownWindow wait_for(QWidget *window, QRgb wallpaper,
        const std::function<bool(const ShownWindow &)> &accepted, int timeout_ms,
        QImage *screen = nullptr);
};
