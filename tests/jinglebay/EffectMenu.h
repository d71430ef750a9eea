#pragma once

#include "kodata.pb.h"

#include <QJsonObject>
#include <QString>
#include <QVector>

// Effect menus for tests and benchmarks: as a reply handed to a window, or as the stand-in
// server's answer to the menu request.
namespace jbtest {

struct MenuEffect {
    QString name;
    QString md5;
    QString class_name; // the effect's own class; may differ from the class that lists it
};

struct MenuClass {
    QString name;
    QVector<MenuEffect> effects;
};

// A reply with the given result; the menu is only filled for result 1.
kodata::KoRespond menu_reply(const QVector<MenuClass> &classes, int result = kodata::ERROR_OK,
    const QString &message = QString());

// A scenario (tools/README.md) that answers every menu request with the menu, result 1.
QJsonObject menu_scenario(const QVector<MenuClass> &classes);

} // namespace jbtest
