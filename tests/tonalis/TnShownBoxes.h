#pragma once

#include "TnMessageBoxWidget.h"

#include <QApplication>
#include <QLabel>
#include <QList>
#include <QStringList>

// The message boxes Tonalis shows, as a user sees them: the open ones and their texts.

inline QList<TnMessageBoxWidget *> open_boxes()
{
    QList<TnMessageBoxWidget *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<TnMessageBoxWidget *>(widget); box && box->isVisible())
            boxes << box;
    }
    return boxes;
}

// Every label's text, a line each.
inline QString all_text(QWidget *box)
{
    QStringList texts;
    for (QLabel *label : box->findChildren<QLabel *>())
        texts << label->text();
    return texts.join(QLatin1Char('\n'));
}
