// Key texts from the server: the split into key and scale, the plug-in list positions they
// select, and what a key search result shows for them. Input: the text in UTF-8.
#include "FuzzRequire.h"
#include "KeyScale.h"
#include "TnPluginControl.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <cstdint>

namespace {

TnPluginControl *control = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The controller's detection timer wants an application; it never fires here.
    new QCoreApplication(*argc, *argv);
    control = new TnPluginControl;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text
        = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const QString spaced = QString(text).replace(QLatin1Char('('), QLatin1Char(' '));
    const QChar blank(QLatin1Char(' '));

    // The first two blank-separated words of the text, "(" counting as a blank; none for a
    // text of one word.
    const KeyScale parsed = parse_keynote(text);
    require(!parsed.key.contains(blank) && !parsed.scale.contains(blank));
    if (spaced.contains(blank))
        require(spaced.startsWith(parsed.key + blank + parsed.scale));
    else
        require(parsed.key.isEmpty() && parsed.scale.isEmpty());

    // Positions inside the plug-in's lists; 0 for every name they do not hold.
    const KeyIndices indices = control->key_indices(text);
    require(indices.scale >= 0 && indices.scale <= 3);
    require(indices.key >= 0 && indices.key <= 12);
    static const QRegularExpression scale_name(QStringLiteral("^(Major|Minor|Chromatic)$"));
    static const QRegularExpression key_name(QStringLiteral("^[A-G][b#]?$"));
    require(indices.scale == 0 || scale_name.match(parsed.scale).hasMatch());
    require(indices.key == 0 || key_name.match(parsed.key).hasMatch());

    // A result shows "无" and the whole text when no scale parses; otherwise the parsed key and
    // one word of the text as the scale, the parsed one when the text holds no bracket.
    const KeyResultTexts shown = key_result_texts(text);
    require(shown.key.isValidUtf16() && shown.scale.isValidUtf16());
    if (parsed.scale.isEmpty()) {
        require(shown.key == QStringLiteral("无") && shown.scale == text);
    } else {
        require(shown.key == parsed.key && !shown.scale.contains(blank));
        require(text.contains(QLatin1Char('(')) || shown.scale == parsed.scale);
    }
    return 0;
}
