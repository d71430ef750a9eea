/*
 * Checks how a real program's window looks against a painted root. set_desktop_picture paints the
 * root through its own X connection, and paint_root verifies that on a screen picture. window_of
 * uses xdotool and xwininfo, through run, to pick the process's largest visible window. look_at
 * repeats look_once, which measures the window's non-desktop bounding box, its covered outer ring,
 * black pixels elsewhere and a far-corner pixel, until the result is clean or the hang guard
 * expires.
 */
#include "PaintedDesktop.h"

#include "TestWaits.h"
#include "XvfbDisplay.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>

namespace painted {

namespace {

// Runs a program with DISPLAY set; its standard output, or a null array when it failed.
QByteArray run(const QString &display, const QString &program, const QStringList &arguments)
{
    // The child runs with the test's environment, and only DISPLAY is replaced.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(kotest::hang_guard_ms) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(1000);
        return QByteArray();
    }
    const QByteArray out = process.readAllStandardOutput();
    // A successful run with no output returns an empty but non-null array, so callers can tell it
    // apart from the null array that means failure.
    return out.isNull() ? QByteArray("") : out;
}

bool is_black(QRgb pixel)
{
    // The three channels may add up to at most 24: (8,8,8) counts as black, (9,8,8) does not.
    return qRed(pixel) + qGreen(pixel) + qBlue(pixel) <= 3 * 8;
}

bool is_root(QRgb pixel)
{
    // Each channel may be off by at most 2, which allows for slight rounding of the colour.
    return std::abs(qRed(pixel) - qRed(kRoot)) <= 2 && std::abs(qGreen(pixel) - qGreen(kRoot)) <= 2
        && std::abs(qBlue(pixel) - qBlue(kRoot)) <= 2;
}

// The window's place on the screen and its depth, from xwininfo.
bool window_facts(const QString &display, const QString &id, QRect *rect, int *depth)
{
    const QByteArray out = run(display, QStringLiteral("xwininfo"), { QStringLiteral("-id"), id });
    int x = -1, y = -1, width = 0, height = 0;
    for (const QByteArray &raw : out.split('\n')) {
        const QByteArray line = raw.trimmed();
        const auto value = [&](const char *name) {
            return line.mid(int(qstrlen(name))).trimmed().toInt();
        };
        if (line.startsWith("Absolute upper-left X:"))
            x = value("Absolute upper-left X:");
        else if (line.startsWith("Absolute upper-left Y:"))
            y = value("Absolute upper-left Y:");
        else if (line.startsWith("Width:"))
            width = value("Width:");
        else if (line.startsWith("Height:"))
            height = value("Height:");
        else if (line.startsWith("Depth:"))
            *depth = value("Depth:");
    }
    *rect = QRect(x, y, width, height);
    // If xwininfo fails, nothing is parsed, x stays -1 and the result is false. depth is only
    // written when a Depth line appears.
    return x >= 0 && y >= 0 && width > 0 && height > 0;
}

AroundWindow look_once(XvfbDisplay &display, const QString &id, QImage *picture)
{
    AroundWindow seen;
    if (!window_facts(display.display(), id, &seen.window, &seen.depth)) {
        seen.error = QStringLiteral("xwininfo knows no window %1").arg(id);
        return seen;
    }
    *picture = display.screen_picture();
    if (picture->isNull()) {
        seen.error = QStringLiteral("no picture of the screen: ") + display.error();
        return seen;
    }
    const QImage &screen = *picture;
    // The screen's corner farthest from the window.
    const QPoint far(seen.window.center().x() < screen.width() / 2 ? screen.width() - 1 : 0,
        seen.window.center().y() < screen.height() / 2 ? screen.height() - 1 : 0);
    seen.root_kept = is_root(screen.pixel(far));
    // Only the part of the window that is on the screen is scanned.
    const QRect shown = seen.window & screen.rect();
    for (int y = shown.top(); y <= shown.bottom(); ++y) {
        for (int x = shown.left(); x <= shown.right(); ++x) {
            const QRgb pixel = screen.pixel(x, y);
            if (!is_root(pixel))
                seen.panel |= QRect(x, y, 1, 1);
            const bool ring = x == seen.window.left() || x == seen.window.right()
                || y == seen.window.top() || y == seen.window.bottom();
            if (ring && !is_root(pixel))
                ++seen.ring_covered;
        }
    }
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) {
            // The whole screen is scanned, so black anywhere outside the panel counts, including
            // outside the window.
            if (!seen.panel.contains(x, y) && is_black(screen.pixel(x, y)))
                ++seen.black_outside;
        }
    }
    return seen;
}

// Sets the desktop picture as desktop picture setters do: a pixmap of the colour as the root's
// background, kept by the server after this client leaves, and named in _XROOTPMAP_ID, where a
// compositing manager (which paints the root itself) finds it.
bool set_desktop_picture(const QString &display)
{
    const QByteArray name = display.toLocal8Bit();
    xcb_connection_t *connection = xcb_connect(name.constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    // A 64x64 pixmap is enough because the server tiles a background pixmap across the root.
    xcb_create_pixmap(connection, screen->root_depth, pixmap, screen->root, 64, 64);
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    // A 24-bit TrueColor root takes the colour's 0xRRGGBB as its pixel value.
    const uint32_t pixel = kRoot & 0xffffff;
    xcb_create_gc(connection, gc, pixmap, XCB_GC_FOREGROUND, &pixel);
    const xcb_rectangle_t all { 0, 0, 64, 64 };
    xcb_poly_fill_rectangle(connection, pixmap, gc, 1, &all);
    xcb_free_gc(connection, gc);
    xcb_change_window_attributes(connection, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
    // Width and height 0 mean the area reaches the root's edges, so the whole root is repainted
    // with the new background.
    xcb_clear_area(connection, 0, screen->root, 0, 0, 0, 0);
    const char property[] = "_XROOTPMAP_ID";
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(connection,
        xcb_intern_atom(connection, 0, sizeof property - 1, property), nullptr);
    if (atom)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, screen->root, atom->atom,
            XCB_ATOM_PIXMAP, 32, 1, &pixmap);
    std::free(atom);
    // Retaining resources permanently keeps the pixmap, and so the root's background, alive after
    // this connection closes.
    xcb_set_close_down_mode(connection, XCB_CLOSE_DOWN_RETAIN_PERMANENT);
    // GetInputFocus needs a reply, so waiting for it makes sure the server has handled every
    // earlier request before the disconnect.
    xcb_get_input_focus_reply_t *done
        = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    const bool ok = done != nullptr && atom != nullptr;
    std::free(done);
    xcb_disconnect(connection);
    return ok;
}

} // namespace

QString paint_root(XvfbDisplay &xvfb)
{
    const QString display = xvfb.display();
    if (!set_desktop_picture(display))
        return QStringLiteral("could not set the desktop picture of %1").arg(display);
    const QImage screen = xvfb.screen_picture();
    // Pixel (0,0) is sampled to confirm the painting shows on the screen file, and not only in the
    // server's state.
    if (screen.isNull() || !is_root(screen.pixel(0, 0)))
        return QStringLiteral("the root of %1 does not show the desktop picture").arg(display);
    return {};
}

QString window_of(const QString &display, qint64 pid)
{
    QString id;
    (void)QTest::qWaitFor(
        [&] {
            const QByteArray out = run(display, QStringLiteral("xdotool"),
                { QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"),
                    QStringLiteral(".") });
            // largest starts again on each try, but id keeps any match from an earlier try.
            // Windows narrower than 100 pixels are never chosen.
            int largest = 0;
            for (const QByteArray &candidate : out.split('\n')) {
                QRect rect;
                int depth = 0;
                if (!candidate.isEmpty()
                    && window_facts(display, QString::fromLatin1(candidate), &rect, &depth)
                    && rect.width() * rect.height() > largest && rect.width() >= 100) {
                    largest = rect.width() * rect.height();
                    id = QString::fromLatin1(candidate);
                }
            }
            return !id.isEmpty();
        },
        kotest::hang_guard_ms);
    return id;
}

AroundWindow look_at(XvfbDisplay &display, const QString &window_id, const QString &picture_path)
{
    // Every try, and the waits between tries, share one deadline.
    const QDeadlineTimer deadline(kotest::hang_guard_ms);
    AroundWindow seen;
    QImage picture;
    do {
        seen = look_once(display, window_id, &picture);
        if (seen.is_clean())
            break;
        QTest::qWait(50);
    } while (!deadline.hasExpired());
    // The last picture is saved whether or not it was clean, so a failing run leaves something to
    // look at.
    if (!picture.isNull())
        picture.save(picture_path);
    return seen;
}

QString AroundWindow::describe() const
{
    if (!error.isEmpty())
        return error;
    return QStringLiteral("window %1x%2 at %3,%4 (depth %5), panel %6x%7 at %8,%9; black pixels "
                          "outside the panel %10; outermost ring pixels not the desktop %11; far "
                          "pixel %12")
        .arg(window.width())
        .arg(window.height())
        .arg(window.x())
        .arg(window.y())
        .arg(depth)
        .arg(panel.width())
        .arg(panel.height())
        .arg(panel.x())
        .arg(panel.y())
        .arg(black_outside)
        .arg(ring_covered)
        .arg(root_kept ? QStringLiteral("still the desktop") : QStringLiteral("NOT the desktop"));
}

} // namespace painted
