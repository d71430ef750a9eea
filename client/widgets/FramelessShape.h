#pragma once

#include <QGraphicsEffect>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRegion>

class QWidget;

// Keeps a translucent top-level window from showing black where no compositing manager runs.
//
// The frameless windows leave a transparent margin (where a compositor shows the soft shadow and
// the rounded corners) round the panel they paint. Without a compositor (CompositingWatch) the
// window's shape is cut down to the pixels it paints fully opaque, so the desktop shows through
// the margin and the corners; the shadow, which only lives there, goes with it (a shadow effect
// on the window itself is turned off meanwhile, see hold_own_effect). With a compositor the
// window has no shape of its own. The window keeps the one native window (and visual) it was
// made with, its geometry, state and layout, and every pixel it still shows is drawn as before.
// The shape follows the window's size, layout and (for a window larger than its screen)
// position, and a compositor that starts or stops while it is open.
class FramelessShape : public QObject {
    Q_OBJECT
public:
    // Watches `window` from now on, as its child; it takes effect whenever the widget is a
    // top-level window (a frameless widget given a parent stays a child and is left alone).
    static void attach(QWidget *window);

    // The part of the window that shows: the bounding rectangle of its shape while cut,
    // otherwise the whole window. The resize border is measured from its edges, so it stays
    // on the visible edge when the margin is cut away.
    static QRect shown_rect(const QWidget *window);

    // The pixels of the window, as it renders itself now without a background of its own, that
    // are fully opaque. Only the part on the window's screen is rendered (at most a screenful,
    // whatever the window's size); the part off the screen is counted opaque.
    static QRegion opaque_region(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit FramelessShape(QWidget *window);
    // Sets or clears the shape for the present compositing state.
    void update_shape();
    // Turns a graphics effect on the window itself (the Tonalis main window's drop shadow) off
    // while the window is cut, and back on after. Qt draws such an effect shifted by its own
    // margin, pushing the panel into the margin where the cut would lose it; and the shadow it
    // draws lives only in the margin.
    void hold_own_effect(bool hold);
    // Coalesces the many resize and layout events of one event-loop pass into one update.
    void schedule_update();

    QWidget *m_window;
    bool m_update_queued = false;
    // The last shape left part of the window unrendered (off the screen).
    bool m_partial = false;
    // The effect on the window that hold_own_effect turned off; null while none is held.
    QPointer<QGraphicsEffect> m_held_effect;
};
