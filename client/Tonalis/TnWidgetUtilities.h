#pragma once

#include <QString>

class QLabel;
class QWidget;

// Shows the text in the label as plain text, cut at the end with an ellipsis when it is wider
// than the label, keeps the whole text as the label's tool tip and returns what is shown.
// Plain text because the texts come from other programs and from the server; the tool tip,
// too, shows the text as written.
QString elide_text(const QString &text, QLabel *label);

// Lays the whole text kept in the label's tool tip out again for the label's present width.
QString elide_from_tooltip(QLabel *label);

// The drop shadow of the frameless windows: offset (5, 5), black at alpha 50, blur radius 5.
void add_drop_shadow(QWidget *widget);
