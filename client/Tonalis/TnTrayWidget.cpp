/*
 * Gives the tray icon the logo, hands it the owned TnTrayMenu as context menu, and shows it.
 */
#include "TnTrayWidget.h"

#include "TnAppSetup.h"
#include "TnTrayMenu.h"

TnTrayWidget::TnTrayWidget(QObject *parent)
    : QSystemTrayIcon(parent)
    , m_menu(std::make_unique<TnTrayMenu>())
{
    setIcon(QIcon(tn_logo_path()));
    setContextMenu(m_menu.get());
    show();
}

TnTrayWidget::~TnTrayWidget() = default;
