#pragma once

#include <QPushButton>

class QSizeAnimationEx;

// One dot of the page bar: 8 x 8 at rest, 11 x 11 under the pointer and while checked.
class QPageButton : public QPushButton {
    Q_OBJECT

public:
    QPageButton(int page, QWidget *parent);

    int page() const { return m_page; }
    // Checks or unchecks the button and grows or shrinks it with that.
    void set_checked(bool b);

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    int m_page;
    QSizeAnimationEx *m_zoom;
};
