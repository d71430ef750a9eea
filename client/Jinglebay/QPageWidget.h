#pragma once

#include <QStringList>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QHBoxLayout;

// The centred row of page dots under a class page's grid, one per page, numbered from 1.
// A click checks its dot alone and announces the page; the bar never follows pages that the
// program shows by itself.
class QPageWidget : public QWidget {
    Q_OBJECT

public:
    explicit QPageWidget(QWidget *parent = nullptr);

    // Adds or removes dots at the end until the bar holds n (a negative n counts as 0).
    void set_page_count(int n);
    int page_count() const { return m_page_count; }

signals:
    void page_changed_sig(int page);

private slots:
    void page_button_clicked(QAbstractButton *btn);

private:
    void add_button();
    void remove_last_button();

    QStringList m_colours;
    int m_button_count = 0;
    QHBoxLayout *m_layout;
    int m_page_count = 0;
    QButtonGroup *m_group;
};
