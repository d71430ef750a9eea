/*
 * Each box is a frameless tool window that deletes itself on close, whether its button or the
 * timer started in the constructor closes it. A file-wide guarded pointer holds the one error box:
 * error_box() reuses it while it is open, and closeEvent clears it only when the closing box is
 * that same one, then announces message_box_close.
 */
#include "TnMessageBoxWidget.h"

#include "FramelessShape.h"
#include "ui_TnMessageBoxWidget.h"

#include <QCloseEvent>
#include <QPointer>
#include <QTimer>

namespace {
// The open error box. Compared by identity when a box closes, so that neither another kind-1
// box nor a box whose kind was changed afterwards can leave it dangling or clear it wrongly.
QPointer<TnMessageBoxWidget> s_error_box;
} // namespace

TnMessageBoxWidget::TnMessageBoxWidget(int kind, QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::TnMessageBoxWidget>())
    , m_kind(kind)
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    FramelessShape::attach(this);
    set_title_image(kind);

    m_timer = new QTimer(this);
    m_timer->setInterval(auto_close_ms);
    connect(m_ui->confirm_btn, &QPushButton::clicked, this, &QWidget::close);
    connect(m_timer, &QTimer::timeout, this, &QWidget::close);
    // Started at construction, so a box shown late has less than the full 30 s left.
    m_timer->start();
}

TnMessageBoxWidget::~TnMessageBoxWidget() = default;

TnMessageBoxWidget *TnMessageBoxWidget::error_box()
{
    // A QPointer also turns null once its box is destroyed, so a deleted box is never handed out
    // again.
    if (!s_error_box)
        s_error_box = new TnMessageBoxWidget(1);
    return s_error_box;
}

void TnMessageBoxWidget::set_title_text(const QString &text)
{
    m_ui->warn_title_label->setText(text);
}

void TnMessageBoxWidget::set_detail_text(const QString &text)
{
    m_ui->warn_detail_label->setText(text);
}

void TnMessageBoxWidget::set_title_image(int kind)
{
    m_kind = kind;
    // Kinds other than 1 and 2 keep whatever picture the label already had.
    if (kind == 1)
        m_ui->warn_title_pic_label->setStyleSheet(
            QStringLiteral("image: url(:/Tonalis/Resources/img/error_title.png);"));
    else if (kind == 2)
        m_ui->warn_title_pic_label->setStyleSheet(
            QStringLiteral("image: url(:/Tonalis/Resources/img/about_title.png);"));
}

void TnMessageBoxWidget::mousePressEvent(QMouseEvent *event)
{
    m_drag.press(event);
}

void TnMessageBoxWidget::mouseMoveEvent(QMouseEvent *event)
{
    m_drag.move(this, event);
}

void TnMessageBoxWidget::closeEvent(QCloseEvent *event)
{
    // Cleared before the signal, so a handler that asks error_box() again gets a new box.
    if (s_error_box == this)
        s_error_box = nullptr;
    emit message_box_close();
    QWidget::closeEvent(event);
}
