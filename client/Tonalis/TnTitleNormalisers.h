#pragma once

#include <QString>

// The ways in which players write a song into a window title, undone. Each takes the raw text
// and returns the title as the record stores it (before trimming); `present` is the record's
// title so far in this cycle, kept when the text does not carry the player's marker.
// Splits keep empty parts; parts after the second are dropped.
namespace tn_title {

// A title that scrolls moves characters from its front to its end. Finds the first left
// rotation by k = 1..n whose text without its last character holds `marker`, splits that
// rotation at the marker and joins part 2 to part 1; the text as it came when none does.
QString derotate(const QString &text, const QString &marker);

// The text with every `marker` removed when it holds one; otherwise `present`.
QString remove_marker(const QString &text, const QString &marker, const QString &present);

// foobar2000: "[foobar2000]" and every bracket group removed, then the two parts around
// `separator` swapped; `present` when the marker is absent.
QString foobar(const QString &text, const QString &separator, const QString &present);

// Part 2, separator, part 1 when the text splits at `separator`; else the text.
QString swap_parts(const QString &text, const QString &separator);

// MvBox's tool tip: "song 演唱:singer" or "singer - song" both give song, separator, singer.
QString performer(const QString &text, const QString &separator);

} // namespace tn_title
