#pragma once

#include <QPoint>
#include <QWidget>

// Base of every Jinglebay top-level window: no system frame, a translucent background (the
// children and the style sheet paint what shows), dragged with the left mouse button and
// resized from a 5-pixel border. A press on the border hands the resize to the window system;
// anywhere else the window follows the cursor while the left button is held.
class QFramelessWidget : public QWidget {
    Q_OBJECT

public:
    explicit QFramelessWidget(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // Global cursor position at the last left press or drag step.
    QPoint m_drag_anchor;
    // False until a left press sets the anchor: a move that arrives without one (its press went
    // elsewhere) only takes up the anchor instead of jumping from a stale point.
    bool m_has_anchor = false;
};
