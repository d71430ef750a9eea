#pragma once

#include <QRgb>
#include <QString>

struct xcb_connection_t;

// What a desktop puts on an X display, for tests of how real windows look there: a wallpaper
// of one colour (Xvfb's own root is black, which would hide black drawn by mistake) and, on
// request, the selection a compositing manager owns while it runs (_NET_WM_CM_S<screen>),
// without compositing anything. A client of its own on the display, apart from the
// application's connection, as a real compositing manager would be.
class DesktopStandIn {
public:
    explicit DesktopStandIn(const QString &display);
    ~DesktopStandIn();
    DesktopStandIn(const DesktopStandIn &) = delete;
    DesktopStandIn &operator=(const DesktopStandIn &) = delete;

    bool is_connected() const { return m_connection != nullptr; }
    QString error() const { return m_error; }

    // Paints the root window, the desktop behind every window, in `colour` (no alpha).
    bool paint_wallpaper(QRgb colour);
    // Takes the compositing manager's selection of the first screen, as one does at start.
    bool start_compositor();
    // Gives it up, as a compositing manager does when it ends.
    bool stop_compositor();

private:
    bool fail(const QString &message);
    // A round trip: everything sent before has been handled by the server.
    bool sync();

    xcb_connection_t *m_connection = nullptr;
    quint32 m_root = 0;
    quint32 m_owner_window = 0;
    QString m_error;
};
