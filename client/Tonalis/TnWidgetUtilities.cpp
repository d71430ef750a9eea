#include "TnWidgetUtilities.h"

#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QHelpEvent>
#include <QLabel>
#include <QTextDocument>
#include <QToolTip>

namespace {

// Qt shows a tool tip that looks like markup as rich text. The tool tips of elided labels hold
// other programs' and the server's texts, so such a tip is shown escaped: as written.
class PlainToolTip : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::ToolTip || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        const QString tip = widget->toolTip();
        if (tip.isEmpty() || !Qt::mightBeRichText(tip))
            return false;
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(),
            Qt::convertFromPlainText(tip, Qt::WhiteSpaceNoWrap), widget, QRect(),
            widget->toolTipDuration());
        return true;
    }
};

// One filter for every label, on the GUI thread where the labels live; never destroyed.
QObject *plain_tool_tip()
{
    static auto *const filter = new PlainToolTip;
    return filter;
}

} // namespace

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
    // Installed again on every call: Qt keeps one entry per filter.
    label->installEventFilter(plain_tool_tip());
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
