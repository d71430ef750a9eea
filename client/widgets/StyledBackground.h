#pragma once

class QWidget;

// Paints the style sheet's background of a plain widget subclass, which Qt leaves undrawn
// unless the widget draws the style's plain-widget primitive itself. Call from paintEvent
// before the base class's.
void paint_styled_background(QWidget *widget);
