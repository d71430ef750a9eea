#include "TnTrayMenu.h"

#include "KoHttpClient.h"
#include "TnAppSetup.h"
#include "TnLocalDb.h"
#include "TnMessageBoxWidget.h"
#include "TnPluginControl.h"
#include "TnStoreFailureBox.h"

#include <QCoreApplication>
#include <QIcon>

namespace {
const QString kVersion = QStringLiteral("1.1.7");
} // namespace

TnTrayMenu::TnTrayMenu(QWidget *parent)
    : QMenu(parent)
{
    setToolTipDuration(1000);
    setToolTipsVisible(true);

    QAction *dpi = addAction(
        QIcon(QStringLiteral(":/Tonalis/Resources/img/zoom.png")), QStringLiteral("电音失效"));
    dpi->setToolTip(QStringLiteral("自动电音无效，请点击我"));
    connect(dpi, SIGNAL(triggered()), this, SLOT(tonal_plugin_dpi()));

    QAction *about = addAction(
        QIcon(QStringLiteral(":/Tonalis/Resources/img/about.png")), QStringLiteral("关于"));
    connect(about, SIGNAL(triggered()), this, SLOT(about_app()));

    QAction *quit = addAction(
        QIcon(QStringLiteral(":/Tonalis/Resources/img/quit.png")), QStringLiteral("退出"));
    connect(quit, SIGNAL(triggered()), this, SLOT(quit_app()));
}

TnMessageBoxWidget *TnTrayMenu::about_box() const
{
    return m_about_box;
}

void TnTrayMenu::tonal_plugin_dpi()
{
    TnPluginControl *control = TnPluginControl::instance();
    if (control->auto_mode())
        control->toggle_dpi_scaling();
}

void TnTrayMenu::about_app()
{
    if (!m_about_box) {
        m_about_box = new TnMessageBoxWidget(2);
        connect(m_about_box, SIGNAL(message_box_close()), this, SLOT(about_close()));
    }
    m_about_box->set_title_text(tn_app_name());
    m_about_box->set_detail_text(tn_app_name() + QLatin1Char(' ') + kVersion);
    m_about_box->show();
}

void TnTrayMenu::about_close()
{
    m_about_box = nullptr;
}

void TnTrayMenu::quit_app()
{
    // The running jar is emptied too: a reply landing while the loop winds down would
    // otherwise write the cookies back.
    KoHttpClient::instance()->clear_cookies();
    TnLocalDb *store = TnLocalDb::instance();
    if (store->sign_out() != TnLocalDb::SignOut::failed) {
        QCoreApplication::quit();
        return;
    }
    // The user is told before the program ends that the sign-in could not be removed; the box
    // closes itself after its 30 seconds, so the quit is not held for longer.
    connect(tn_tell_sign_out_failure(*store), &QObject::destroyed, qApp, &QCoreApplication::quit);
}
