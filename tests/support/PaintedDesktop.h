#pragma once

#include <QImage>
#include <QRect>
#include <QRgb>
#include <QString>
#include <QStringList>

class XvfbDisplay;

// A real program's window on an X display whose root is painted as a user's desktop picture is,
// looked at as a user does: pictures of the whole screen. Xvfb's own root is black, which would
// hide a black margin; the painting is done as desktop picture setters do it, by a client that
// sets the root's background pixmap, names it in _XROOTPMAP_ID (where a compositing manager,
// which paints the root itself, finds it) and leaves it to the server; the server must run with
// -noreset (as XvfbDisplay's do) or the painting goes with it. The pictures are the server's screen file
// (XvfbDisplay::screen_picture), what a monitor would show; GetImage on the root would show a
// shaped window's cut-away margin black though the screen shows the desktop there. Each
// picture is checked to still show the painting far from the window.
namespace painted {

// The desktop's colour: none the programs paint.
constexpr QRgb kRoot = 0x3c8d2f;

// Paints the root of `display`. Empty when done, else why not.
QString paint_root(XvfbDisplay &display);
// The largest visible window of the process on `display` (xdotool), waiting for one to show;
// empty when none does.
QString window_of(const QString &display, qint64 pid);

// What the screen shows round one window.
struct AroundWindow {
    QRect window; // on the screen
    int depth = 0; // of its X window, for the description
    QRect panel; // the bounding box of what, in the window, is not the desktop
    int black_outside = 0; // black pixels of the screen outside the panel
    int ring_covered = 0; // pixels of the window's outermost ring that are not the desktop
    bool root_kept = false; // a pixel far from the window still shows the painting
    QString error;

    // The desktop shows all round the panel, nowhere black.
    bool is_clean() const
    {
        return error.isEmpty() && root_kept && black_outside == 0 && ring_covered == 0
            && window.contains(panel) && panel != window;
    }
    QString describe() const;
};

// Looks at the window until the screen shows it clean, or the hang guard ends; the last picture
// is saved at `picture_path` for people to look at.
AroundWindow look_at(XvfbDisplay &display, const QString &window_id, const QString &picture_path);

} // namespace painted
