/*
 * Keeps a row of page dots in a horizontal layout ordered left spacer, dots, right spacer, with a
 * button group that checks one dot at a time. set_page_count, a width change and a click all end
 * in show_pages. show_pages takes the span of pages that fit around the clicked page, adds or
 * removes dots at the end to match its length, and renumbers and rechecks the dots in place.
 */
#include "QPageWidget.h"

#include "BoardColours.h"
#include "QPageButton.h"
#include "RowSpan.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QSpacerItem>

namespace {
QString dot_style(const QString &colour)
{
    // The 4-pixel radius rounds the 8-pixel rest dot into a circle.
    return QStringLiteral("background-color:%1;border-style: none;border-radius: 4px;").arg(colour);
}
} // namespace

QPageWidget::QPageWidget(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QHBoxLayout(this))
    , m_group(new QButtonGroup(this))
{
    // The dots stand between two spacers, so the row stays centred.
    m_layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_colours = board_colours();
    m_group->setExclusive(true);
    connect(m_group, SIGNAL(buttonClicked(QAbstractButton *)), this,
        SLOT(page_button_clicked(QAbstractButton *)));
}

void QPageWidget::set_page_count(int n)
{
    m_page_count = qMax(n, 0);
    // The clicked page's dot went with its page.
    if (m_checked_page > m_page_count)
        m_checked_page = 0;
    show_pages();
}

QSize QPageWidget::minimumSizeHint() const
{
    QSize hint = QWidget::minimumSizeHint();
    const QMargins margins = m_layout->contentsMargins();
    hint.setWidth(margins.left() + margins.right() + QPageButton::zoomed_size);
    return hint;
}

void QPageWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        show_pages();
}

int QPageWidget::dots_that_fit() const
{
    const QMargins margins = m_layout->contentsMargins();
    const int room = width() - margins.left() - margins.right();
    // Room for two enlarged dots: the checked one and the one under the pointer.
    const int spare = 2 * (QPageButton::zoomed_size - QPageButton::normal_size);
    return items_that_fit(room, QPageButton::normal_size, qMax(0, m_layout->spacing()), spare);
}

QPageButton *QPageWidget::dot(int i) const
{
    // The left spacer comes first.
    return qobject_cast<QPageButton *>(m_layout->itemAt(i + 1)->widget());
}

void QPageWidget::show_pages()
{
    // Pages count from 1 and positions from 0, so page 0 (no click yet) becomes -1.
    const RowSpan span = row_span_around(m_page_count, dots_that_fit(), m_checked_page - 1);
    while (m_button_count < span.count)
        add_button();
    // remove_last_button returns false once only the spacers remain, which ends the loop.
    while (m_button_count > span.count && remove_last_button()) { }
    // An exclusive group keeps its checked button checked, also when that dot comes to stand
    // for another page.
    m_group->setExclusive(false);
    for (int i = 0; i < m_button_count; ++i) {
        QPageButton *button = dot(i);
        // Dot i stands for page span.first + 1 + i: with span.first at 7, the first dot shows page
        // 8.
        const bool renumbered = number_dot(button, span.first + 1 + i);
        const bool checked = button->page() == m_checked_page;
        // A renumbered dot is set again even when its check did not change, so that its zoom
        // matches its new page.
        if (renumbered || button->isChecked() != checked)
            button->set_checked(checked);
    }
    m_group->setExclusive(true);
}

bool QPageWidget::number_dot(QPageButton *button, int page)
{
    if (button->page() == page)
        return false;
    button->set_page(page);
    // The colour follows the page, so a page keeps its colour whichever dot shows it.
    button->setStyleSheet(dot_style(m_colours[(page - 1) % m_colours.size()]));
    return true;
}

void QPageWidget::add_button()
{
    // Taken before the count grows: the k-th dot gets page k and colour (k - 1) modulo the palette
    // size, the same that number_dot would give.
    const int index = m_button_count % m_colours.size();
    ++m_button_count;
    auto *button = new QPageButton(m_button_count, this);
    button->setStyleSheet(dot_style(m_colours[index]));
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setHeightForWidth(button->sizePolicy().hasHeightForWidth());
    button->setSizePolicy(policy);
    // After the increment, the count is the position just past the previous dots, because the left
    // spacer holds position 0.
    m_layout->insertWidget(m_button_count, button);
    m_group->addButton(button);
}

bool QPageWidget::remove_last_button()
{
    if (m_layout->count() <= 2)
        return false;
    // The last dot stands just before the right spacer.
    QLayoutItem *item = m_layout->takeAt(m_layout->count() - 2);
    if (QWidget *widget = item->widget()) {
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            m_group->removeButton(button);
        delete widget;
    }
    delete item;
    --m_button_count;
    return true;
}

void QPageWidget::page_button_clicked(QAbstractButton *btn)
{
    auto *clicked = qobject_cast<QPageButton *>(btn);
    if (!clicked)
        return;
    // Read before show_pages, which may renumber this dot.
    const int page = clicked->page();
    clicked->set_checked(true);
    const auto buttons = m_group->buttons();
    // The group's own exclusivity would uncheck the others without touching their zoom;
    // set_checked shrinks them as well.
    for (QAbstractButton *other : buttons) {
        if (other != clicked)
            static_cast<QPageButton *>(other)->set_checked(false);
    }
    m_checked_page = page;
    // Brings the pages around the clicked one into view when not all fit.
    show_pages();
    emit page_changed_sig(page);
}
