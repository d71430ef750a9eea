#pragma once

#include <QString>

// Names from the server (effects, classes) shown in widgets as the characters they are:
// never read as markup or as a keyboard mnemonic.

// A tool tip that renders as `text`: tool tips guess rich text, so markup-like text is escaped.
QString plain_tool_tip(const QString &text);

// A button text that shows `text`: an "&" would otherwise vanish and make a mnemonic.
QString literal_button_text(const QString &text);

// The first character as a reader sees it; a character outside the BMP (a surrogate pair) or
// one followed by combining marks is kept whole.
QString first_character(const QString &text);
