#include "KoShownTextCut.h"

#include <climits>

namespace ko {

std::string shown_text_cut(const std::string &text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

QString shown_text_cut(const QString &text, std::size_t limit)
{
    // Every UTF-16 unit takes at least one byte of UTF-8, so the first `limit` units hold all
    // that can be shown. A pair cut in two loses its first half, as the byte cut would drop it.
    QString start = text.left(static_cast<int>(qMin<std::size_t>(limit, INT_MAX)));
    if (start.size() < text.size() && !start.isEmpty()
        && start.at(start.size() - 1).isHighSurrogate())
        start.chop(1);
    return QString::fromStdString(shown_text_cut(start.toStdString(), limit));
}

} // namespace ko
