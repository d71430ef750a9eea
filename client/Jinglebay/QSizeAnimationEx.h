#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>

class QWidget;

// Hover zoom: switches its target between a normal and an enlarged fixed size, at once (no
// animation runs). A child of its target, so it dies with it. While the sizes are unset,
// zooming leaves the target alone.
class QSizeAnimationEx : public QObject {
    Q_OBJECT
    Q_PROPERTY(QSize zoom_size READ zoom_size WRITE set_zoom_size)

public:
    explicit QSizeAnimationEx(QWidget *target);

    void set_sizes(int normal_w, int normal_h, int zoom_w, int zoom_h);
    void zoom_in();
    // Nothing when the target already has the normal size.
    void zoom_out();

    // The target's fixed size (its maximum size); without target, the normal size.
    QSize zoom_size() const;
    // Fixes the target's size at s.
    void set_zoom_size(QSize s);

private:
    QPointer<QWidget> m_target;
    QSize m_normal;
    QSize m_zoomed;
};
