#include "QSizeAnimationEx.h"

#include <QWidget>

QSizeAnimationEx::QSizeAnimationEx(QWidget *target)
    : QObject(target)
    , m_target(target)
{ }

void QSizeAnimationEx::set_sizes(int normal_w, int normal_h, int zoom_w, int zoom_h)
{
    m_normal = QSize(normal_w, normal_h);
    m_zoomed = QSize(zoom_w, zoom_h);
}

void QSizeAnimationEx::zoom_in()
{
    if (m_zoomed.isValid())
        set_zoom_size(m_zoomed);
}

void QSizeAnimationEx::zoom_out()
{
    if (m_target && m_target->size() == m_normal)
        return;
    if (m_normal.isValid())
        set_zoom_size(m_normal);
}

QSize QSizeAnimationEx::zoom_size() const
{
    return m_target ? m_target->maximumSize() : m_normal;
}

void QSizeAnimationEx::set_zoom_size(QSize s)
{
    if (!m_target)
        return;
    m_target->setMaximumSize(s);
    m_target->setMinimumSize(s);
    // Setting the maximum first cannot shrink a target below its old minimum; outside a layout
    // nothing else would bring it down to s.
    m_target->resize(s);
}
