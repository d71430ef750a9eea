/*
 * Builds the tray menu's two actions and carries them out: the about action opens a box showing
 * the product name and version, and the quit action ends the application's event loop.
 */
#include "JbTrayMenu.h"

#include "ProductName.h"
#include "QWarningWidget.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

JbTrayMenu::JbTrayMenu(QWidget *parent)
    : QMenu(parent)
{
    setToolTipDuration(1000);
    setToolTipsVisible(true);
    addAction(QIcon(QStringLiteral(":/Jinglebay/Resources/about.png")), QStringLiteral("关于"),
        this, SLOT(about_app()));
    addAction(QIcon(QStringLiteral(":/Jinglebay/Resources/quit.png")), QStringLiteral("退出"), this,
        SLOT(quit_app()));
}

void JbTrayMenu::about_app()
{
    auto *box = new QWarningWidget;
    box->msg_title()->setText(QStringLiteral("关于"));
    box->msg_label()->setText(product_name() + QLatin1Char(' ') + product_version());
    // With cancel hidden, the box serves as a plain notice.
    box->cancel_btn()->hide();
    box->show();
}

void JbTrayMenu::quit_app()
{
    QCoreApplication::quit();
}
