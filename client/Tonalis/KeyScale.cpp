#include "KeyScale.h"

#include <QStringList>

KeyScale parse_keynote(const QString &text)
{
    QString spaced = text;
    spaced.replace(QLatin1Char('('), QLatin1Char(' '));
    const QStringList parts = spaced.split(QLatin1Char(' '));
    KeyScale result;
    if (parts.size() >= 2) {
        result.key = parts.at(0);
        result.scale = parts.at(1);
    }
    return result;
}

KeyResultTexts key_result_texts(const QString &keynote)
{
    const KeyScale parsed = parse_keynote(keynote);
    if (parsed.scale.isEmpty())
        return { QStringLiteral("无"), keynote };
    const QStringList parts = keynote.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    return { parsed.key, parts.size() > 1 ? parts.at(1) : parsed.scale };
}
