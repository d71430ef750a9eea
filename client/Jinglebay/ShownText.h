#pragma once

#include <QString>

class QFontMetrics;

// Names from the server (effects, classes) shown in widgets as the characters they are:
// never read as markup or as a keyboard mnemonic.

// A tool tip that renders as `text`: tool tips guess rich text, so markup-like text is escaped.
QString plain_tool_tip(const QString &text);

// A button text that shows `text`: an "&" would otherwise vanish and make a mnemonic.
QString literal_button_text(const QString &text);

// The first character as a reader sees it; a character outside the BMP (a surrogate pair) or
// one followed by combining marks is kept whole.
QString first_character(const QString &text);

// The text with each of its lines that is wider than `width` pixels cut at its end with "…".
QString elided_lines(const QString &text, const QFontMetrics &metrics, int width);
