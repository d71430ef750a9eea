/*
 * Shows whether the plug-in controller found an auto-tune plug-in and forwards the two check boxes
 * to it. The controller is created in the constructor before the first status is set, and later
 * status changes arrive through the data bus's tonal_plugin_enable signal. Every status change
 * also recomputes automatic mode from the box, so the mode is on only while the box is both
 * enabled and checked.
 */
#include "TnAutoContrlWidget.h"

#include "KoDataBus.h"
#include "TnPluginControl.h"
#include "StyledBackground.h"
#include "ui_TnAutoContrlWidget.h"

TnAutoContrlWidget::TnAutoContrlWidget(QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::TnAutoContrlWidget>())
{
    m_ui->setupUi(this);
    // Called for its effect alone: the controller exists before any status or box click reaches
    // it.
    TnPluginControl::instance();
    // Starts in the not-found state, which also restores any hidden host and turns automatic mode
    // off.
    set_status_enable(false, QString());
    connect(KoDataBus::instance(), SIGNAL(tonal_plugin_enable(bool, QString)), this,
        SLOT(set_status_enable(bool, QString)));
    connect(m_ui->auto_checkbox, SIGNAL(clicked()), this, SLOT(auto_btn_clicked()));
    connect(m_ui->hide_checkbox, SIGNAL(clicked()), this, SLOT(hide_btn_clicked()));
}

TnAutoContrlWidget::~TnAutoContrlWidget() = default;

void TnAutoContrlWidget::set_status_enable(bool b, QString plugin_name)
{
    if (b) {
        m_ui->available_label->setStyleSheet(
            QStringLiteral("image:url(:/Tonalis/Resources/img/status_enable.png);"));
        m_ui->auto_checkbox->setText(QStringLiteral("自动电音%1").arg(plugin_name));
        m_ui->auto_checkbox->setEnabled(true);
        m_ui->hide_checkbox->setEnabled(true);
    } else {
        m_ui->available_label->setStyleSheet(
            QStringLiteral("image:url(:/Tonalis/Resources/img/status_disable.png);"));
        m_ui->auto_checkbox->setText(QStringLiteral("未检测到《电音》插件"));
        m_ui->auto_checkbox->setEnabled(false);
        m_ui->hide_checkbox->setChecked(false);
        m_ui->hide_checkbox->setEnabled(false);
        // The box no longer says the host is hidden, so the host must not stay hidden. This
        // runs inside the controller's announcement: the restore takes no lock.
        TnPluginControl::instance()->restore_hidden_plugin();
    }
    // A disabled box counts as unchecked, so losing the plug-in turns automatic mode off, while
    // finding it again restores the mode the box still shows.
    TnPluginControl::instance()->set_auto_mode(
        m_ui->auto_checkbox->isEnabled() && m_ui->auto_checkbox->isChecked());
}

void TnAutoContrlWidget::auto_btn_clicked()
{
    TnPluginControl::instance()->set_auto_mode(m_ui->auto_checkbox->isChecked());
}

void TnAutoContrlWidget::hide_btn_clicked()
{
    // A checked box means hidden: show_plugin receives the opposite of the box.
    TnPluginControl::instance()->show_plugin(!m_ui->hide_checkbox->isChecked());
}

void TnAutoContrlWidget::paintEvent(QPaintEvent *event)
{
    paint_styled_background(this);
    QWidget::paintEvent(event);
}
