#include "JbTrayWidget.h"

#include "JbTrayMenu.h"
#include "QAnchorSigBus.h"

JbTrayWidget::JbTrayWidget(QObject *parent)
    : QSystemTrayIcon(parent)
    , m_menu(std::make_unique<JbTrayMenu>())
{
    setIcon(QIcon(QStringLiteral(":/Jinglebay/Resources/1.png")));
    setContextMenu(m_menu.get());
    connect(this, SIGNAL(activated(QSystemTrayIcon::ActivationReason)), this,
        SLOT(tray_double_click(QSystemTrayIcon::ActivationReason)));
    show();
}

JbTrayWidget::~JbTrayWidget() = default;

void JbTrayWidget::tray_double_click(QSystemTrayIcon::ActivationReason reason)
{
    // Only a single click; the context menu opens by itself on the right button.
    if (reason == QSystemTrayIcon::Trigger)
        emit QAnchorSigBus::instance()->minium_sig(false);
}
