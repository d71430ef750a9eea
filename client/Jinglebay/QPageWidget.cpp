#include "QPageWidget.h"

#include "BoardColours.h"
#include "QPageButton.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QSpacerItem>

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
    n = qMax(n, 0);
    for (; m_page_count < n; ++m_page_count)
        add_button();
    for (; m_page_count > n; --m_page_count)
        remove_last_button();
}

void QPageWidget::add_button()
{
    const int index = m_button_count % m_colours.size();
    ++m_button_count;
    auto *button = new QPageButton(m_button_count, this);
    button->setStyleSheet(
        QStringLiteral("background-color:%1;border-style: none;border-radius: 4px;")
            .arg(m_colours[index]));
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setHeightForWidth(button->sizePolicy().hasHeightForWidth());
    button->setSizePolicy(policy);
    m_layout->insertWidget(m_button_count, button);
    m_group->addButton(button);
}

void QPageWidget::remove_last_button()
{
    if (m_layout->count() <= 2)
        return;
    // The last dot stands just before the right spacer.
    QLayoutItem *item = m_layout->takeAt(m_layout->count() - 2);
    if (QWidget *widget = item->widget()) {
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            m_group->removeButton(button);
        delete widget;
    }
    delete item;
    --m_button_count;
}

void QPageWidget::page_button_clicked(QAbstractButton *btn)
{
    auto *clicked = qobject_cast<QPageButton *>(btn);
    if (!clicked)
        return;
    clicked->set_checked(true);
    const auto buttons = m_group->buttons();
    for (QAbstractButton *other : buttons) {
        if (other != clicked)
            static_cast<QPageButton *>(other)->set_checked(false);
    }
    emit page_changed_sig(clicked->page());
}
