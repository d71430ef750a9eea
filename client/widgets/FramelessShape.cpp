#include "FramelessShape.h"

#include "CompositingWatch.h"

#include <QEvent>
#include <QGraphicsEffect>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QVector>
#include <QWidget>

namespace {

// The part of the window, in its own coordinates, that can show on a screen now: where it lies
// on its screen (or the primary one), never larger than that screen.
QRect on_screen_part(const QWidget *window)
{
    const QRect whole = window->rect();
    QScreen *screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return whole;
    const QRect screen_area = screen->geometry().translated(-window->mapToGlobal(QPoint(0, 0)));
    const QRect part = whole & screen_area;
    // A window wholly off the screen shows nothing to cut yet: its top-left screenful stands in.
    return part.isEmpty() ? whole & QRect(QPoint(0, 0), screen->geometry().size()) : part;
}

} // namespace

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
    // Only what can show on the screen is rendered, so a window grown far past the screen costs
    // no more than a screenful; the rest is kept whole until the window moves (see Move below).
    const QRect part = on_screen_part(window);
    if (part.isEmpty())
        return {};
    // The children and the window's own painting, without a background: the pixels the
    // translucent window shows. IgnoreMask, or the shape in force would hide what lies outside it.
    QImage image(part.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    window->render(&image, QPoint(), QRegion(part),
        QWidget::RenderFlags(QWidget::DrawChildren | QWidget::IgnoreMask));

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
            row.append(QRect(part.x() + start, part.y() + y, x - start, 1));
        }
        bool same = band.size() == row.size();
        for (int i = 0; same && i < row.size(); ++i)
            same = band[i].left() == row[i].left() && band[i].right() == row[i].right();
        if (same && !band.isEmpty()) {
            for (QRect &rect : band)
                rect.setBottom(part.y() + y);
        } else {
            flush();
            band = row;
        }
    }
    flush();
    QRegion region;
    region.setRects(rects.constData(), rects.size());
    // What was not rendered stays in the shape: it is off the screen.
    return region + (QRegion(window->rect()) - QRegion(part));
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
        case QEvent::Move:
            // A window larger than its screen brings parts into view that were not rendered.
            if (m_partial)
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
    // Only the shape follows the compositor: the native window, and with it its visual, its
    // place, its desktop, its state and the focus, stay as the user and the window manager left
    // them (X cannot change a window's visual; a window made anew is a new window to them).
    const bool cut = m_window->isWindow() && !CompositingWatch::instance()->compositing();
    hold_own_effect(cut);
    if (!cut) {
        if (!m_window->mask().isEmpty())
            m_window->clearMask();
        return;
    }
    if (!m_window->isVisible())
        return;
    m_partial = on_screen_part(m_window) != m_window->rect();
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
