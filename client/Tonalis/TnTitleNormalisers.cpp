#include "TnTitleNormalisers.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace tn_title {

QString derotate(const QString &text, const QString &marker)
{
    const int n = text.size();
    if (marker.isEmpty() || marker.size() >= n)
        return text;
    // Rotation k without its last character is the window [k, k + n - 1) of the text written
    // twice. The first occurrence of the marker at or after 1 gives the smallest such k that
    // holds it; one that ends beyond the last window (2n - 1) means no k does.
    const QString doubled = text + text;
    const int at = doubled.indexOf(marker, 1);
    if (at < 0 || at + marker.size() > n + n - 1)
        return text;
    const int k = std::max(1, at + marker.size() - (n - 1));
    const QStringList parts = (text.mid(k) + text.left(k)).split(marker);
    if (parts.size() == 1)
        return parts.at(0);
    return parts.at(1) + parts.at(0);
}

QString remove_marker(const QString &text, const QString &marker, const QString &present)
{
    if (!text.contains(marker))
        return present;
    QString cleaned = text;
    return cleaned.remove(marker);
}

QString swap_parts(const QString &text, const QString &separator)
{
    const QStringList parts = text.split(separator);
    if (parts.size() < 2)
        return text;
    return parts.at(1) + separator + parts.at(0);
}

QString foobar(const QString &text, const QString &separator, const QString &present)
{
    static const QString marker = QStringLiteral("[foobar2000]");
    if (!text.contains(marker))
        return present;
    static const QRegularExpression brackets(QStringLiteral("(\\[[^\\]]*\\])"));
    QString cleaned = text;
    cleaned.remove(marker);
    cleaned.remove(brackets);
    return swap_parts(cleaned, separator);
}

QString performer(const QString &text, const QString &separator)
{
    static const QString sung_by = QStringLiteral("演唱:");
    QString first;
    QString second;
    const QStringList around_singer = text.split(sung_by);
    if (around_singer.size() >= 2)
        second = around_singer.at(1);
    first = around_singer.at(0);
    const QStringList around_separator = text.split(separator);
    if (around_separator.size() >= 2) {
        first = around_separator.at(1);
        second = around_separator.at(0);
    }
    if (second.isEmpty())
        return first;
    return first + separator + second;
}

} // namespace tn_title
