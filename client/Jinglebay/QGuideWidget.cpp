#include "QGuideWidget.h"

#include "BoardColours.h"
#include "ProductName.h"
#include "QAnchorSigBus.h"
#include "QClassBtn.h"
#include "StyledBackground.h"
#include "ui_QGuideWidget.h"

#include <QApplication>

QGuideWidget::QGuideWidget(QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::QGuideWidget)
{
    m_ui->setupUi(this);
    m_colours = board_colours();
    m_ui->app_icon_label->setStyleSheet(
        QStringLiteral("image: url(%1);").arg(QStringLiteral(":/Jinglebay/Resources/1.png")));
    m_ui->title_label->setText(product_name());

    connect(m_ui->close_btn, SIGNAL(clicked()), qApp, SLOT(quit()));
    connect(m_ui->minimum_btn, SIGNAL(clicked()), this, SLOT(show_mini()));
}

QGuideWidget::~QGuideWidget()
{
    delete m_ui;
}

void QGuideWidget::add_class_button(const QString &name)
{
    auto *button
        = new QClassBtn(m_button_count, m_colours[m_button_count % m_colours.size()], name);
    connect(button, SIGNAL(choosed()), this, SLOT(guide_btn_choosed()));
    m_ui->guide_layout->addWidget(button, 0, Qt::AlignBottom);
    ++m_button_count;
    m_class_buttons.append(button);
}

void QGuideWidget::guide_btn_choosed()
{
    for (QClassBtn *button : qAsConst(m_class_buttons)) {
        if (button != sender())
            button->set_selected(false);
    }
}

void QGuideWidget::show_mini()
{
    emit QAnchorSigBus::instance()->minium_sig(true);
}

void QGuideWidget::paintEvent(QPaintEvent *event)
{
    paint_styled_background(this);
    QWidget::paintEvent(event);
}
