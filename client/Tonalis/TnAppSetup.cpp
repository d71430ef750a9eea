#include "TnAppSetup.h"

#include "PrivateFiles.h"
#include "TnPluginControl.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

// At global scope: Q_INIT_RESOURCE declares the resource's initialiser where it stands.
static void init_resources()
{
    Q_INIT_RESOURCE(Tonalis);
}

QString tn_app_name()
{
    return QStringLiteral("柯朵坊调门精灵");
}

QString tn_logo_path()
{
    return QStringLiteral(":/Tonalis/Resources/img/3.png");
}

QString tn_style_sheet()
{
    QFile file(QStringLiteral(":/Tonalis/app.css"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void tn_setup_application(QApplication &app)
{
    init_resources();
    app.setStyleSheet(tn_style_sheet());
    // The user's host program must not stay hidden once we are gone.
    QObject::connect(&app, &QCoreApplication::aboutToQuit,
        [] { TnPluginControl::instance()->restore_hidden_plugin(); });
}

QString tn_store_path()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    // The store holds the sign-in session: a folder made for it is the user's alone.
    ko::platform::makePrivatePath(folder);
    return folder + QStringLiteral("/tn.db");
}
