#pragma once

class QWidget;

// Paints what the style sheet gives a plain widget (background, border, radius) on `widget`,
// from inside its paintEvent. QWidget subclasses do not get this from QWidget's own painting.
void paint_styled_background(QWidget *widget);
