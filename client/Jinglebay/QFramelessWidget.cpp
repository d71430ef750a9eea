/*
 * Gives a top-level window no frame and a translucent background and turns left-button input into
 * resizing or moving. A press on the border of the shown rectangle starts a system resize and
 * clears the drag anchor. Any other press sets the anchor, and each held move then shifts the
 * window by the cursor's step from it.
 */
#include "QFramelessWidget.h"

#include "BorderHitTest.h"
#include "FramelessShape.h"

#include <QMouseEvent>
#include <QWindow>

QFramelessWidget::QFramelessWidget(QWidget *parent)
    : QWidget(parent)
{
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    FramelessShape::attach(this);
}

void QFramelessWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Widget coordinates on both sides of the test, so the scale of high-DPI screens cancels.
    const QRect shown = FramelessShape::shown_rect(this);
    const int hit = ko::platform::border_hit_test(
        event->x() - shown.x(), event->y() - shown.y(), shown.width(), shown.height());
    // startSystemResize can return false where the platform lacks it; the press then falls through
    // to an ordinary drag.
    if (hit != ko::platform::BorderNone && isWindow() && windowHandle()
        && windowHandle()->startSystemResize(ko::platform::border_edges(hit))) {
        m_has_anchor = false;
        return;
    }
    m_drag_anchor = event->globalPos();
    m_has_anchor = true;
}

void QFramelessWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    if (m_has_anchor)
        move(pos() + (event->globalPos() - m_drag_anchor));
    m_drag_anchor = event->globalPos();
    m_has_anchor = true;
}

void QFramelessWidget::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
}
