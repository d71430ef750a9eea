/*
 * Helpers that keep server-given text from being read as markup or mnemonics, and that cut long
 * lines to fit a width.
 */
#include "ShownText.h"

#include <QFontMetrics>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QTextDocument>

QString plain_tool_tip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    // white-space:pre keeps the escaped text's line breaks and runs of blanks as they were
    // written.
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

QString literal_button_text(const QString &text)
{
    QString shown = text;
    return shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString first_character(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const int end = finder.toNextBoundary();
    // An empty text has no boundary past position 0, so it gives an empty string.
    return end > 0 ? text.left(end) : QString();
}

QString elided_lines(const QString &text, const QFontMetrics &metrics, int width)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = metrics.elidedText(line, Qt::ElideRight, width);
    return lines.join(QLatin1Char('\n'));
}
