/*
 * Parses a song's key text into its key word and its scale word.
 */
#include "KeyScale.h"

#include <QStringList>

KeyScale parse_keynote(const QString &text)
{
    QString spaced = text;
    spaced.replace(QLatin1Char('('), QLatin1Char(' '));
    // Empty parts are kept: "C  Major" gives key "C" and an empty scale.
    const QStringList parts = spaced.split(QLatin1Char(' '));
    KeyScale result;
    if (parts.size() >= 2) {
        result.key = parts.at(0);
        result.scale = parts.at(1);
    }
    return result;
}
