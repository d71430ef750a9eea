#include "TnFramelessWidget.h"

#include "BorderHitTest.h"

#include <QMouseEvent>
#include <QWindow>

TnFramelessWidget::TnFramelessWidget(QWidget *parent)
    : QWidget(parent)
{
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
}

void TnFramelessWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const Qt::Edges edges = ko::platform::border_edges(
            ko::platform::border_hit_test(event->pos().x(), event->pos().y(), width(), height()));
        if (edges) {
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
