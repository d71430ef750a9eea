/*
 * Shows the pointer's window and screen coordinates as it moves, and passes the typed key text to
 * the window's own plug-in controller.
 */
#include "DebugWidget.h"

#include "TnPluginControl.h"
#include "ui_DebugWidget.h"

#include <QMouseEvent>

DebugWidget::DebugWidget(QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::DebugWidget>())
{
    m_ui->setupUi(this);
    // A controller of the window's own, gone with the window.
    m_control = new TnPluginControl(this);
    connect(m_ui->send_mouse_evt_btn, SIGNAL(clicked()), this, SLOT(send_msg()));
    connect(m_ui->spinBox, SIGNAL(valueChanged(int)), this, SLOT(send_vk_msg(int)));
}

DebugWidget::~DebugWidget() = default;

void DebugWidget::mouseMoveEvent(QMouseEvent *event)
{
    // Two lines: the position within this window, then the same point in global screen
    // coordinates.
    m_ui->label->setText(QStringLiteral("窗口x:%1 y:%2").arg(event->x()).arg(event->y())
        + QLatin1Char('\n')
        + QStringLiteral("全局x:%1 y:%2").arg(event->globalX()).arg(event->globalY()));
}

void DebugWidget::send_msg()
{
    // The line edit's text is passed as it stands, even when empty.
    m_control->update_key_string(m_ui->lineEdit->text());
}

void DebugWidget::send_vk_msg(int cnt)
{
    Q_UNUSED(cnt);
}
