/*
 * Keeps the result items after the layout's first entry, with m_next_position marking where the
 * next one goes, and an exclusive button group over them so that checking one unchecks the rest.
 * clear_items() closes everything from position 1 on and resets the position to 1.
 */
#include "TnDetailWidget.h"

#include "TnDetailItemWidget.h"
#include "StyledBackground.h"
#include "TnWidgetUtilities.h"
#include "ui_TnDetailWidget.h"

#include <QButtonGroup>

TnDetailWidget::TnDetailWidget(QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::TnDetailWidget>())
{
    m_ui->setupUi(this);
    m_buttons = new QButtonGroup(this);
    m_buttons->setExclusive(true);
}

TnDetailWidget::~TnDetailWidget() = default;

void TnDetailWidget::clear_items()
{
    m_next_position = 1;
    // Position 0 stays; each pass takes whatever now sits at position 1 until the layout ends
    // there.
    while (QLayoutItem *item = m_ui->detail_layout->itemAt(1)) {
        if (QWidget *widget = item->widget())
            widget->close();
        // takeAt hands the item to us; the widget it wraps is not ours to delete here.
        delete m_ui->detail_layout->takeAt(1);
    }
}

void TnDetailWidget::add_item(const kodata::KoMusicKeynote *result, bool checked)
{
    auto *item = new TnDetailItemWidget(result, this);
    item->setMinimumHeight(65);
    // Items stand in the order they were added, ahead of whatever the form placed after them.
    m_ui->detail_layout->insertWidget(m_next_position, item);
    m_buttons->addButton(item);
    item->setChecked(checked);
    // Sent by hand: setChecked on a new unchecked button emits nothing, so this makes every item
    // report its state once.
    emit item->toggled(checked);
    ++m_next_position;
}

void TnDetailWidget::set_header(const QString &music_name, const QString &icon_path)
{
    m_ui->app_header_label->setStyleSheet(
        QStringLiteral("image:url(%1);image-position:center;").arg(icon_path));
    elide_text(music_name, m_ui->detail_music_name_label);
}

void TnDetailWidget::paintEvent(QPaintEvent *event)
{
    paint_styled_background(this);
    QWidget::paintEvent(event);
}

void TnDetailWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    QLabel *name = m_ui->detail_music_name_label;
    // Two integer thirds: a 301-pixel width gives the name 200 pixels.
    name->resize(2 * (width() / 3), name->height());
    elide_from_tooltip(name);
}
