#include "QWarningWidget.h"

#include "StyledBackground.h"
#include "ui_QWarningWidget.h"

#include <QTimer>

QWarningWidget::QWarningWidget(QWidget *parent)
    : QFramelessWidget(parent)
    , m_ui(std::make_unique<Ui::QWarningWidget>())
{
    m_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);
    connect(m_ui->confirm_btn, SIGNAL(clicked()), this, SLOT(confirm()));
    connect(m_ui->cancel_btn, SIGNAL(clicked()), this, SLOT(cancel()));
}

QWarningWidget::~QWarningWidget() = default;

QWarningWidget *QWarningWidget::show_message(const QString &title, const QString &text, int ms)
{
    auto *box = new QWarningWidget;
    box->m_ui->msg_title->setText(title);
    box->m_ui->msg_label->setText(text);
    box->m_ui->confirm_btn->hide();
    box->m_ui->cancel_btn->hide();
    // Owned by the box, so closing (which deletes the box) also ends the timer.
    auto *timer = new QTimer(box);
    connect(timer, SIGNAL(timeout()), box, SLOT(close()));
    timer->setInterval(ms);
    timer->start();
    box->show();
    return box;
}

QLabel *QWarningWidget::msg_title() const
{
    return m_ui->msg_title;
}

QLabel *QWarningWidget::msg_label() const
{
    return m_ui->msg_label;
}

QPushButton *QWarningWidget::confirm_btn() const
{
    return m_ui->confirm_btn;
}

QPushButton *QWarningWidget::cancel_btn() const
{
    return m_ui->cancel_btn;
}

void QWarningWidget::paintEvent(QPaintEvent *event)
{
    // The box is translucent: without this the sheet's background would not show.
    paint_styled_background(this);
    QFramelessWidget::paintEvent(event);
}

void QWarningWidget::confirm()
{
    close();
}

void QWarningWidget::cancel()
{
    close();
}
