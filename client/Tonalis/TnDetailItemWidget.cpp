/*
 * Builds one search result as a checkable button that copies the result's key text at construction
 * and hands it to the plug-in controller whenever the button becomes checked. key_result_texts
 * splits that text into a key, shown on the key label, and a scale, shown elided; song, singer and
 * scale labels are resized and elided again at every resize.
 */
#include "TnDetailItemWidget.h"

#include "KeyScale.h"
#include "TnPluginControl.h"
#include "StyledBackground.h"
#include "TnWidgetUtilities.h"
#include "ui_TnDetailItemWidget.h"

#include "kotonal.pb.h"

TnDetailItemWidget::TnDetailItemWidget(const kodata::KoMusicKeynote *result, QWidget *parent)
    : QPushButton(parent)
    , m_ui(std::make_unique<Ui::TnDetailItemWidget>())
    , m_keynote(QString::fromStdString(result->music_keynote()))
{
    m_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    // Checkable so that toggled() fires; only becoming checked sends the key, and unchecking sends
    // nothing.
    setCheckable(true);
    setObjectName(QStringLiteral("detailItembtn"));

    const KeyResultTexts texts = key_result_texts(m_keynote);
    elide_text(QString::fromStdString(result->music_name()), m_ui->music_name_label);
    elide_text(QString::fromStdString(result->music_author()), m_ui->music_author_label);
    elide_text(texts.scale, m_ui->music_keynote_label);
    // A button would take "&" as a mnemonic marker; the key is the server's text, shown as is.
    m_ui->key_label->setText(QString(texts.key).replace(QLatin1Char('&'), QLatin1String("&&")));

    connect(this, &QAbstractButton::toggled, this, &TnDetailItemWidget::enable_keynote);
}

TnDetailItemWidget::~TnDetailItemWidget() = default;

void TnDetailItemWidget::enable_keynote(bool b)
{
    if (b)
        TnPluginControl::instance()->update_key_string(m_keynote);
}

void TnDetailItemWidget::paintEvent(QPaintEvent *event)
{
    paint_styled_background(this);
    QPushButton::paintEvent(event);
}

void TnDetailItemWidget::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    const int w = width();
    // For a 400-pixel row the name gets 240 pixels, singer and scale 180 each.
    m_ui->music_name_label->resize(w * 3 / 5, m_ui->music_name_label->height());
    m_ui->music_author_label->resize(w / 2 - 20, m_ui->music_author_label->height());
    m_ui->music_keynote_label->resize(w / 2 - 20, m_ui->music_keynote_label->height());
    elide_from_tooltip(m_ui->music_name_label);
    elide_from_tooltip(m_ui->music_author_label);
    elide_from_tooltip(m_ui->music_keynote_label);
}
