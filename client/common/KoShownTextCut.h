#pragma once

#include <QString>

#include <cstddef>
#include <string>

// Texts from the server (key results, effect and class names) as far as a window shows them:
// laying out megabytes of text held a window for seconds. What is stored and compared stays
// whole; only what reaches a widget, its tool tip included, is cut.
namespace ko {

// The most of such a text that is shown, in bytes of UTF-8.
constexpr std::size_t shown_text_limit = 1024;

// The text cut to at most `limit` bytes, never inside a character.
std::string shown_text_cut(const std::string &text, std::size_t limit = shown_text_limit);

// The same for a text already converted: only its start is converted back, so a text of
// megabytes costs no more than a short one.
QString shown_text_cut(const QString &text, std::size_t limit = shown_text_limit);

} // namespace ko
