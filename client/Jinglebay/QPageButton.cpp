/*
 * A checkable page dot whose size animation follows its checked state and, while it is unchecked,
 * the pointer.
 */
#include "QPageButton.h"

#include "QSizeAnimationEx.h"

QPageButton::QPageButton(int page, QWidget *parent)
    : QPushButton(parent)
    , m_page(page)
    , m_zoom(new QSizeAnimationEx(this))
{
    setCheckable(true);
    m_zoom->set_sizes(normal_size, normal_size, zoomed_size, zoomed_size);
    m_zoom->set_zoom_size(QSize(normal_size, normal_size));
}

void QPageButton::set_checked(bool b)
{
    setChecked(b);
    // Called from code as well as on clicks, so the zoom follows a check that the page bar sets
    // without the pointer.
    if (b)
        m_zoom->zoom_in();
    else
        m_zoom->zoom_out();
}

void QPageButton::enterEvent(QEvent *event)
{
    // The checked button keeps its zoomed size whatever the pointer does.
    if (isChecked())
        return;
    m_zoom->zoom_in();
    QPushButton::enterEvent(event);
}

void QPageButton::leaveEvent(QEvent *event)
{
    // The early return also skips the base handler, as it does on enter.
    if (isChecked())
        return;
    m_zoom->zoom_out();
    QPushButton::leaveEvent(event);
}
