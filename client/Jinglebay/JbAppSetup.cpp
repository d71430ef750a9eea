#include "JbAppSetup.h"

#include <QApplication>
#include <QFile>

// At global scope: Q_INIT_RESOURCE declares the resource's initialiser where it stands.
static void init_resources()
{
    Q_INIT_RESOURCE(Jinglebay);
}

QString jb_style_sheet()
{
    QFile file(QStringLiteral(":/Jinglebay/Resources/app.css"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void jb_setup_application(QApplication &app)
{
    init_resources();
    app.setStyleSheet(jb_style_sheet());
    app.setQuitOnLastWindowClosed(false);
}
