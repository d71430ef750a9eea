#pragma once

#include <QPoint>

class QMouseEvent;
class QWidget;

// Drag to move, as every Tonalis frameless window does it: a left press anchors the drag at
// the mouse's screen position, and each move with the left button held moves the window by
// the mouse's travel since the last step. Other buttons do nothing.
class TnWindowDrag {
public:
    // Returns true when the press was the left button and the drag is now anchored.
    bool press(const QMouseEvent *event);
    void move(QWidget *window, const QMouseEvent *event);
    // Forgets the anchor until the next left press, so that moves start nothing (a press that
    // began a resize, for instance).
    void release() { m_armed = false; }

private:
    QPoint m_anchor;
    // Only a left press on the window itself anchors a drag; without it a move would jump the
    // window by the distance from the screen's origin.
    bool m_armed = false;
};
