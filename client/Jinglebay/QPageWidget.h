#pragma once

#include <QStringList>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QHBoxLayout;
class QPageButton;

// The centred row of page dots under a class page's grid, one per page, numbered from 1.
// A click checks its dot alone and announces the page; the bar never follows pages that the
// program shows by itself. When the dots of all pages do not fit the bar's width, it holds
// only the dots that fit, those of the pages around the one last clicked (from page 1 before
// any click): a click near an end brings the pages beyond it into view, and no page count
// widens the window.
class QPageWidget : public QWidget {
    Q_OBJECT

public:
    explicit QPageWidget(QWidget *parent = nullptr);

    // The bar stands for n pages (a negative n counts as 0): dots are added or removed at the
    // end until it holds those of the pages it shows.
    void set_page_count(int n);
    int page_count() const { return m_page_count; }

    // As narrow as one dot, whatever the page count: the window decides the bar's width.
    QSize minimumSizeHint() const override;

signals:
    void page_changed_sig(int page);

protected:
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void page_button_clicked(QAbstractButton *btn);

private:
    // Makes the dots those of the pages shown at the bar's width, the clicked page checked.
    void show_pages();
    int dots_that_fit() const;
    QPageButton *dot(int i) const;
    // Gives the dot its page and that page's colour; true when it stood for another page.
    bool number_dot(QPageButton *button, int page);
    void add_button();
    bool remove_last_button();

    QStringList m_colours;
    int m_button_count = 0;
    QHBoxLayout *m_layout;
    int m_page_count = 0;
    QButtonGroup *m_group;
    int m_checked_page = 0; // the page last clicked, 0 before any click
};
