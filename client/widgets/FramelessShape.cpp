#include "FramelessShape.h"

#include "CompositingWatch.h"

#include <QEvent>
#include <QGraphicsEffect>
#include <QImage>
#include <QVector>
#include <QWidget>

void FramelessShape::attach(QWidget *window)
{
    new FramelessShape(window);
}

FramelessShape::FramelessShape(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    window->installEventFilter(this);
    connect(CompositingWatch::instance(), &CompositingWatch::compositing_changed, this,
        &FramelessShape::update_shape);
}

QRect FramelessShape::shown_rect(const QWidget *window)
{
    const QRegion shape = window->mask();
    return shape.isEmpty() ? window->rect() : shape.boundingRect();
}

QRegion FramelessShape::opaque_region(QWidget *window)
{
    // grab() renders the window whole; QWidget::render would clip to the shape in force and
    // shift the picture by its offset.
    QImage image = window->grab().toImage();
    if (image.size() != window->size())
        image = image.scaled(window->size());
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);

    // One rectangle per opaque run, and rows that repeat the row above extend its rectangles,
    // so a plain panel with rounded corners takes a handful of rectangles, not one per row.
    QVector<QRect> rects;
    QVector<QRect> band;
    QVector<QRect> row;
    const auto flush = [&] {
        rects += band;
        band.clear();
    };
    for (int y = 0; y < image.height(); ++y) {
        row.clear();
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width();) {
            if (qAlpha(line[x]) != 255) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < image.width() && qAlpha(line[x]) == 255)
                ++x;
            row.append(QRect(start, y, x - start, 1));
        }
        bool same = band.size() == row.size();
        for (int i = 0; same && i < row.size(); ++i)
            same = band[i].left() == row[i].left() && band[i].right() == row[i].right();
        if (same && !band.isEmpty()) {
            for (QRect &rect : band)
                rect.setBottom(y);
        } else {
            flush();
            band = row;
        }
    }
    flush();
    QRegion region;
    region.setRects(rects.constData(), rects.size());
    return region;
}

bool FramelessShape::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Show:
            // Before the window is mapped, so it never shows its margin black.
            update_shape();
            break;
        case QEvent::Resize:
        case QEvent::LayoutRequest:
        case QEvent::StyleChange:
            schedule_update();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void FramelessShape::schedule_update()
{
    if (m_update_queued || !m_window->isVisible())
        return;
    m_update_queued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_update_queued = false;
            update_shape();
        },
        Qt::QueuedConnection);
}

void FramelessShape::update_shape()
{
    const bool cut = m_window->isWindow() && !CompositingWatch::instance()->compositing();
    hold_own_effect(cut);
    if (!cut) {
        if (!m_window->mask().isEmpty())
            m_window->clearMask();
        return;
    }
    if (!m_window->isVisible())
        return;
    const QRegion opaque = opaque_region(m_window);
    // An empty shape would mean none at all (Qt's meaning), so a window with nothing opaque is
    // left whole, as is one that is opaque throughout.
    if (opaque.isEmpty() || opaque == QRegion(m_window->rect())) {
        if (!m_window->mask().isEmpty())
            m_window->clearMask();
        return;
    }
    if (opaque != m_window->mask())
        m_window->setMask(opaque);
}

void FramelessShape::hold_own_effect(bool hold)
{
    if (hold) {
        QGraphicsEffect *effect = m_window->graphicsEffect();
        if (effect && effect->isEnabled()) {
            effect->setEnabled(false);
            m_held_effect = effect;
        }
    } else if (m_held_effect) {
        m_held_effect->setEnabled(true);
        m_held_effect = nullptr;
    }
}
