#pragma once

#include "TnWindowDrag.h"

#include <QWidget>

// The base of Tonalis's own top-level windows: no system frame, a translucent background,
// moved by a left drag on any free point and resized at a border four pixels deep. What shows
// is what the style sheet paints on the children (the `main_w` panels).
class TnFramelessWidget : public QWidget {
    Q_OBJECT
public:
    explicit TnFramelessWidget(QWidget *parent = nullptr);

protected:
    // A left press in a border zone hands the window to the window manager for resizing from
    // that edge or corner (there is no hit-test message to answer here); elsewhere it anchors a
    // drag. Zones are judged on the local position, which high-DPI scaling cannot skew.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    TnWindowDrag m_drag;
};
