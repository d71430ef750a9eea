#pragma once

#include <QString>

// A song's key text split into its scale and its key.
struct KeyScale {
    QString scale;
    QString key;
};

// Splits a key text such as "C Major" or "Gb(Minor)" into key and scale: every "(" counts as a
// blank, the first word is the key, the second the scale. A text of fewer than two words leaves
// both empty.
KeyScale parse_keynote(const QString &text);
