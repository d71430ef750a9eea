#include "TnWidgetUtilities.h"

#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QLabel>

QString elide_text(const QString &text, QLabel *label)
{
    const QFontMetrics metrics(label->font());
    const int width = label->width();
    const QString shown = width < metrics.horizontalAdvance(text)
        ? metrics.elidedText(text, Qt::ElideRight, width)
        : text;
    label->setTextFormat(Qt::PlainText);
    label->setText(shown);
    label->setToolTip(text);
    return shown;
}

QString elide_from_tooltip(QLabel *label)
{
    return elide_text(label->toolTip(), label);
}

void add_drop_shadow(QWidget *widget)
{
    auto *shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setOffset(5, 5);
    shadow->setColor(QColor(0, 0, 0, 50));
    shadow->setBlurRadius(5);
    widget->setGraphicsEffect(shadow);
}
