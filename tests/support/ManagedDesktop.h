#pragma once

#include <QPoint>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <initializer_list>

struct xcb_connection_t;

// A user's desktop on an X display, for tests of what the programs' windows do to it: a real
// window manager (openbox, with two virtual desktops, new windows focused and Ctrl+Alt+Left and
// Right switching desktops), a real compositing manager (xcompmgr) started and stopped on
// request, and another program's window that has the keyboard. The desktop is a client of its own on the display, apart from the
// application's connection; its programs are stopped by their pids when it goes.
class ManagedDesktop {
public:
    explicit ManagedDesktop(const QString &display);
    ~ManagedDesktop();
    ManagedDesktop(const ManagedDesktop &) = delete;
    ManagedDesktop &operator=(const ManagedDesktop &) = delete;

    QString error() const { return m_error; }

    // Starts the window manager and waits until it manages the display.
    bool start_window_manager();
    // Starts the compositing manager and waits until it owns its selection.
    bool start_compositor();
    // Ends it and waits until its selection is free.
    bool stop_compositor();
    bool compositor_running() const { return m_compositor.state() != QProcess::NotRunning; }

    // Everything the window manager was sent before has been handled: it answers a request for
    // the frame of a window of the desktop's own.
    bool round_trip_through_window_manager();

    // Opens another program's window (once), asks the window manager to activate it, as a
    // taskbar does, and waits until it has the keyboard. Its key presses are counted from then on.
    bool activate_typing_window();
    bool typing_window_has_focus();
    // The key presses the typing window received since the last call (all that the server
    // delivered before this call).
    int take_key_presses();

    // What the window manager and the server say of a client's window.
    struct Facts {
        bool mapped = false;
        int wm_state = -1; // WM_STATE: 0 withdrawn, 1 normal, 3 iconic; -1 none
        int desktop = -1; // _NET_WM_DESKTOP; -1 none
        QPoint position; // on the root
        QString describe() const;
    };
    Facts facts(quint32 window);
    // _NET_CURRENT_DESKTOP, or -1.
    int current_desktop();
    // Asks the window manager, as a pager does, to move the window to `desktop`; waits until it
    // is there, unmapped.
    bool send_to_desktop(quint32 window, int desktop);

private:
    bool fail(const QString &message);
    // Makes and maps the typing window, waiting until the window manager has mapped it.
    bool open_typing_window();
    quint32 atom(const char *name);
    // The first CARDINAL of a property, or -1.
    int cardinal(quint32 window, quint32 property);
    // Reads the server's events until `done` holds or the time is up, counting key presses on
    // the typing window on the way.
    bool read_events_until(const std::function<bool(const void *event)> &done, int timeout_ms);
    // Asks the window manager for the frame of a window of the desktop's own and waits up to
    // `timeout_ms` for the answer.
    bool ask_for_frame(int timeout_ms);
    // Sends the window manager a client message about `window` (at most five numbers), as
    // EWMH has it: to the root, for whoever redirects its children.
    void ask_window_manager(quint32 window, quint32 type, std::initializer_list<uint32_t> data);
    // A round trip on the desktop's own connection.
    bool sync();
    void stop(QProcess &process);

    xcb_connection_t *m_connection = nullptr;
    quint32 m_root = 0;
    quint32 m_typing_window = 0;
    int m_key_presses = 0;
    QTemporaryDir m_config_dir;
    QProcess m_window_manager;
    QProcess m_compositor;
    QString m_error;
};
