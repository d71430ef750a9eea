/*
 * A left press is tested against the border zones of the shown rectangle; a hit starts a system
 * resize, and any other press goes to the drag helper, which the moves then follow.
 */
#include "TnFramelessWidget.h"

#include "BorderHitTest.h"
#include "FramelessShape.h"

#include <QMouseEvent>
#include <QWindow>

TnFramelessWidget::TnFramelessWidget(QWidget *parent)
    : QWidget(parent)
{
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    FramelessShape::attach(this);
}

void TnFramelessWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const QRect shown = FramelessShape::shown_rect(this);
        const Qt::Edges edges
            = ko::platform::border_edges(ko::platform::border_hit_test(event->pos().x() - shown.x(),
                event->pos().y() - shown.y(), shown.width(), shown.height()));
        if (edges) {
            // A drag anchored earlier is dropped so that moves during the resize do not also move
            // the window.
            m_drag.release();
            if (QWindow *window = windowHandle(); window && isWindow())
                window->startSystemResize(edges);
            return;
        }
    }
    m_drag.press(event);
}

void TnFramelessWidget::mouseMoveEvent(QMouseEvent *event)
{
    m_drag.move(this, event);
}
