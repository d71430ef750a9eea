/*
 * Builds a player row from a record it does not own: the record gives the header picture and the
 * executable name, and a click sends the record out on the data bus's app_change_signal. Song
 * texts are elided into their labels, and fit_labels(), run at every resize and after each new set
 * of texts, sizes the labels to thirds of the row and elides them again from their tool tips.
 */
#include "TnAppKeynoteWidget.h"

#include "KoDataBus.h"
#include "TnAppInfo.h"
#include "StyledBackground.h"
#include "TnWidgetUtilities.h"
#include "ui_TnAppKeynoteWidget.h"

#include <QResizeEvent>

TnAppKeynoteWidget::TnAppKeynoteWidget(TnAppInfo *record, QWidget *parent)
    : QPushButton(parent)
    , m_ui(std::make_unique<Ui::TnAppKeynoteWidget>())
    , m_record(record)
{
    m_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    // fit_labels() lays the labels out from their tool tips: the form's texts must survive
    // the first resize until a song arrives.
    for (QLabel *label :
        { m_ui->music_name_label, m_ui->music_author_label, m_ui->music_keynote_label })
        label->setToolTip(label->text());
    // A null record gives an empty image url in the header's style sheet.
    m_ui->app_header_label->setStyleSheet(QStringLiteral("image:url(%1);image-position:center;")
                                              .arg(record ? record->icon() : QString()));
    connect(this, SIGNAL(clicked()), this, SLOT(app_keynote_clicked()));
}

TnAppKeynoteWidget::~TnAppKeynoteWidget() = default;

void TnAppKeynoteWidget::set_music_texts(
    const QString &song, const QString &singer, const QString &keynote)
{
    elide_text(song, m_ui->music_name_label);
    elide_text(singer, m_ui->music_author_label);
    elide_text(keynote, m_ui->music_keynote_label);
    // The labels are sized to the row's thirds after the new texts are in, so all three are elided
    // again to their final widths.
    fit_labels();
}

void TnAppKeynoteWidget::set_keynote(const QString &keynote)
{
    // Only the key label changes; its width stays as fit_labels() last left it, so nothing is
    // resized here.
    elide_text(keynote, m_ui->music_keynote_label);
}

QString TnAppKeynoteWidget::process_name() const
{
    return m_record ? m_record->exe_name() : QString();
}

void TnAppKeynoteWidget::fit_labels()
{
    // Integer thirds: a 301-pixel row gives 100 pixels to song and singer each and 200 to the key.
    const int third = width() / 3;
    m_ui->music_name_label->resize(third, m_ui->music_name_label->height());
    m_ui->music_author_label->resize(third, m_ui->music_author_label->height());
    m_ui->music_keynote_label->resize(2 * third, m_ui->music_keynote_label->height());
    elide_from_tooltip(m_ui->music_name_label);
    elide_from_tooltip(m_ui->music_author_label);
    elide_from_tooltip(m_ui->music_keynote_label);
}

void TnAppKeynoteWidget::app_keynote_clicked()
{
    // Without a record the click does nothing.
    if (m_record)
        emit KoDataBus::instance()->app_change_signal(m_record);
}

void TnAppKeynoteWidget::paintEvent(QPaintEvent *)
{
    // The sheet's background only: the button's own bevel and text are not drawn.
    paint_styled_background(this);
}

void TnAppKeynoteWidget::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    // Refitting at every resize keeps each label's elision matched to the row's current width.
    fit_labels();
}
