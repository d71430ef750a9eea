/*
 * A left press stores the screen anchor; each later move shifts the window by the mouse's travel.
 */
#include "TnWindowDrag.h"

#include <QMouseEvent>
#include <QWidget>

bool TnWindowDrag::press(const QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    m_anchor = event->globalPos();
    m_armed = true;
    return true;
}

void TnWindowDrag::move(QWidget *window, const QMouseEvent *event)
{
    if (!m_armed || !(event->buttons() & Qt::LeftButton))
        return;
    window->move(window->pos() + (event->globalPos() - m_anchor));
    // Re-anchoring makes each move add only the travel since the previous step.
    m_anchor = event->globalPos();
}
