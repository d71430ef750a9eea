#include "TnTrayWidget.h"

#include "TnTrayMenu.h"

TnTrayWidget::TnTrayWidget(QObject *parent)
    : QSystemTrayIcon(parent)
    , m_menu(std::make_unique<TnTrayMenu>())
{
    setIcon(QIcon(QStringLiteral(":/Tonalis/Resources/img/3.png")));
    setContextMenu(m_menu.get());
    show();
}

TnTrayWidget::~TnTrayWidget() = default;
