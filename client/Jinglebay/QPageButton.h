#pragma once

#include <QPushButton>

class QSizeAnimationEx;

// One dot of the page bar: 8 x 8 at rest, 11 x 11 under the pointer and while checked.
class QPageButton : public QPushButton {
    Q_OBJECT

public:
    QPageButton(int page, QWidget *parent);

    // At rest and enlarged (under the pointer, checked).
    static constexpr int normal_size = 8;
    static constexpr int zoomed_size = 11;

    int page() const { return m_page; }
    // A bar that shows only some of its pages lets its dots stand for others in turn.
    void set_page(int page) { m_page = page; }
    // Checks or unchecks the button and grows or shrinks it with that.
    void set_checked(bool b);

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    int m_page;
    QSizeAnimationEx *m_zoom;
};
