#include "ShownWindow.h"

#include <QDeadlineTimer>
#include <QGraphicsEffect>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <QX11Info>

#include <xcb/xcb.h>

#include "DesktopStandIn.h"
#include "TestWaits.h"
#include "XvfbDisplay.h"

#include <cstdlib>

namespace {

// Colour channels within 2 of each other: leaves room for rounding, never for black vs colour.
bool same_colour(QRgb a, QRgb b)
{
    // A tolerance of 2 per channel: (100,50,0) matches (102,48,1), but (100,50,0) does not match
    // (103,50,0).
    return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2
        && std::abs(qBlue(a) - qBlue(b)) <= 2;
}

bool is_black(QRgb pixel)
{
    // The sum of the three channels may be at most 24, so (8,8,8) counts as black while (9,8,8)
    // does not.
    return qRed(pixel) + qGreen(pixel) + qBlue(pixel) <= 3 * 8;
}

} // namespace

QImage ShownWindow::grab_screen()
{
    return XvfbDisplay::for_application().screen_picture();
}

ShownWindow ShownWindow::compare(QWidget *window, const QImage &screen, QRgb wallpaper)
{
    ShownWindow shown;
    // Not grab(): an opaque window's grab fills its margin with the palette.
    QImage own(window->size(), QImage::Format_ARGB32);
    own.fill(Qt::transparent);
    // IgnoreMask renders the whole rectangle even when a shape mask is set, so the counts cover
    // the full window.
    window->render(&own, QPoint(), QRegion(window->rect()),
        QWidget::RenderFlags(QWidget::DrawChildren | QWidget::IgnoreMask));
    // Window pixel (x, y) lies at the frame's top-left plus (x, y) on the screen. Pixels that fall
    // off the screen are skipped and counted nowhere.
    const QRect frame = window->frameGeometry();
    for (int y = 0; y < own.height(); ++y) {
        for (int x = 0; x < own.width(); ++x) {
            const QPoint at = frame.topLeft() + QPoint(x, y);
            if (!screen.rect().contains(at))
                continue;
            const QRgb drawn = own.pixel(x, y);
            const QRgb seen = screen.pixel(at);
            if (qAlpha(drawn) == 255) {
                ++shown.opaque;
                shown.opaque_changed += same_colour(drawn, seen) ? 0 : 1;
            } else {
                ++shown.see_through;
                shown.see_through_covered += same_colour(seen, wallpaper) ? 0 : 1;
                shown.see_through_black += is_black(seen) ? 1 : 0;
            }
            // The outermost ring counts each border pixel once, even at the corners, whether the
            // pixel is opaque or not.
            if (x == 0 || y == 0 || x == own.width() - 1 || y == own.height() - 1) {
                ++shown.edge;
                shown.edge_black += is_black(seen) ? 1 : 0;
            }
        }
    }
    return shown;
}

ShownWindow ShownWindow::wait_for(QWidget *window, QRgb wallpaper,
    const std::function<bool(const ShownWindow &)> &accepted, int timeout_ms, QImage *screen)
{
    // A deadline of real time: each comparison takes a while, which QTRY_* would not count.
    // A window may close itself meanwhile (the message boxes do after a while).
    const QPointer<QWidget> alive(window);
    const QDeadlineTimer deadline(timeout_ms);
    ShownWindow shown;
    // The loop compares at least once while the window exists. If the window is already gone, the
    // result stays all zeros with window_closed set.
    while (alive) {
        const QImage picture = grab_screen();
        shown = compare(window, picture, wallpaper);
        if (screen)
            *screen = picture;
        if (accepted(shown) || deadline.hasExpired())
            break;
        // The wait runs the event loop, so the window can paint and the compositor can react
        // between grabs.
        QTest::qWait(20);
    }
    shown.window_closed = alive.isNull();
    return shown;
}

QString ShownWindow::wait_until_cut(QWidget *window, QRgb wallpaper, QImage *screen)
{
    const ShownWindow shown = wait_for(
        window, wallpaper, [](const ShownWindow &s) { return s.is_clean(); }, kotest::hang_guard_ms,
        screen);
    // A window that closed counts as a failure even when its last comparison was clean.
    return shown.is_clean() && !shown.window_closed ? QString() : shown.describe();
}

QString ShownWindow::wait_until_translucent(QWidget *window, QRgb wallpaper)
{
    QGraphicsEffect *effect = window->graphicsEffect();
    const QPointer<QWidget> alive(window);
    const auto whole
        = [&] { return alive && window->mask().isEmpty() && (!effect || effect->isEnabled()); };
    const QDeadlineTimer deadline(kotest::hang_guard_ms);
    while (!whole() && !deadline.hasExpired())
        QTest::qWait(20);
    if (!alive)
        return QStringLiteral("the window closed");
    if (!whole())
        return QStringLiteral("the window has a shape of its own or its effect is off");
    // With an effect on, the drawing is shifted on screen relative to the render, so no pixel
    // check is made.
    if (effect)
        return {};
    const auto unblended = [](const ShownWindow &s) {
        return s.opaque > 0 && s.opaque_changed == 0 && s.see_through > 0
            && s.see_through_covered == s.see_through;
    };
    // The pixel wait gets only what is left of the same deadline, so both stages together stay
    // within hang_guard_ms.
    const ShownWindow shown = wait_for(window, wallpaper, unblended, int(deadline.remainingTime()));
    return unblended(shown) && !shown.window_closed ? QString() : shown.describe();
}

int ShownWindow::x_depth(QWidget *window)
{
    // Checking WA_WState_Created first avoids calling winId(), which would create a native window
    // just to measure it.
    if (!QX11Info::isPlatformX11() || !window->testAttribute(Qt::WA_WState_Created))
        return 0;
    xcb_connection_t *connection = QX11Info::connection();
    xcb_get_geometry_reply_t *reply = xcb_get_geometry_reply(
        connection, xcb_get_geometry(connection, xcb_drawable_t(window->winId())), nullptr);
    // The xcb reply is allocated by xcb and freed with std::free. A failed request gives a null
    // reply and depth 0.
    const int depth = reply ? reply->depth : 0;
    std::free(reply);
    return depth;
}

bool ShownWindow::wait_exposed(QWidget *window)
{
    const QPointer<QWidget> shown(window);
    return QTest::qWaitFor(
        [&shown] {
            // windowHandle is read anew on each poll, so a native window that was replaced is
            // still found.
            const QWindow *native = shown ? shown->windowHandle() : nullptr;
            return native && native->isExposed();
        },
        kotest::hang_guard_ms);
}

QString ShownWindow::check_depth(QWidget *window, int depth)
{
    const int has = x_depth(window);
    return has == depth ? QString()
                        : QStringLiteral("the X window has depth %1, not %2").arg(has).arg(depth);
}

QString ShownWindow::follows_compositor(QWidget *window, QRgb wallpaper, DesktopStandIn &stand_in)
{
    const QPointer<QWidget> alive(window);
    const QRect geometry = window->geometry();
    const Qt::WindowStates state = window->windowState();
    // Identity, geometry, state and depth are captured before the manager is touched, and
    // unchanged compares against them after each change.
    const WId native = window->winId();
    const int depth = x_depth(window);
    // Only the shape follows the manager: the window keeps its one X window (and so its
    // visual), its place, size and state.
    const auto unchanged = [&]() -> QString {
        if (!alive)
            return QStringLiteral("the window closed");
        if (window->winId() != native)
            return QStringLiteral("the window was made anew");
        if (window->geometry() != geometry || window->windowState() != state
            || !window->isVisible())
            return QStringLiteral("the window moved, changed size or state, or hid");
        return check_depth(window, depth);
    };
    // The order is whole, manager stopped, cut, unchanged, manager started, whole, unchanged. Each
    // step runs only if everything before it passed.
    QString fault = wait_until_translucent(window, wallpaper);
    if (fault.isEmpty() && !stand_in.stop_compositor())
        fault = stand_in.error();
    if (fault.isEmpty())
        fault = wait_until_cut(window, wallpaper);
    if (fault.isEmpty())
        fault = unchanged();
    if (fault.isEmpty() && !stand_in.start_compositor())
        fault = stand_in.error();
    if (fault.isEmpty())
        fault = wait_until_translucent(window, wallpaper);
    if (fault.isEmpty())
        fault = unchanged();
    // The manager is stopped whatever happened before, so the test leaves it ended. Its error is
    // reported only when no earlier fault was found.
    if (!stand_in.stop_compositor() && fault.isEmpty())
        fault = stand_in.error();
    return fault;
}

QString ShownWindow::describe() const
{
    const QString closed = window_closed
        ? QStringLiteral("the window closed before it showed as expected; last seen: ")
        : QString();
    return closed
        + QStringLiteral("opaque pixels %1 (%2 shown changed); see-through pixels %3 (%4 not "
                         "the wallpaper, %5 black); outermost ring %6 (%7 black)")
              .arg(opaque)
              .arg(opaque_changed)
              .arg(see_through)
              .arg(see_through_covered)
              .arg(see_through_black)
              .arg(edge)
              .arg(edge_black);
}
