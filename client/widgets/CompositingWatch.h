#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

// Whether translucent pixels of a window blend with what lies behind it, and when that changes.
//
// On X11 that takes a compositing manager: the owner of the _NET_WM_CM_S<screen> selection.
// Without one the server shows a translucent pixel's colour channels as they are, so the
// transparent margin of a frameless window comes out black. Qt follows the selection's owner
// itself (XFixes); this watch reads Qt's answer and announces each change, so windows can follow
// a compositing manager that starts or stops while they are open. Every other platform
// (offscreen, Wayland) blends on its own and counts as compositing.
//
// One instance for the application, made when first asked for, on the GUI thread.
class CompositingWatch : public QObject, private QAbstractNativeEventFilter {
    Q_OBJECT
public:
    static CompositingWatch *instance();
    ~CompositingWatch() override;

    bool compositing() const { return m_compositing; }

signals:
    void compositing_changed(bool compositing);

private:
    CompositingWatch();
    bool nativeEventFilter(const QByteArray &type, void *message, long *result) override;
    // Reads Qt's view of the selection again; emits when it differs from the last one.
    void recheck();

    bool m_compositing = true;
    bool m_on_x11 = false;
    // The XFixes extension's first event code: its selection-owner notice; 0 while unknown.
    int m_xfixes_event = 0;
    bool m_recheck_queued = false;
};
