#pragma once

#include <Qt>

namespace ko::platform {

// Codes of the frameless windows' border hit test; they are the values the desktop's own
// hit-test message uses, so both programs and their tests speak of the same numbers.
enum BorderHit : int {
    BorderNone = 2, // not on the border: the window's own mouse handlers apply
    BorderLeft = 10,
    BorderRight = 11,
    BorderTop = 12,
    BorderTopLeft = 13,
    BorderTopRight = 14,
    BorderBottom = 15,
    BorderBottomLeft = 16,
    BorderBottomRight = 17,
};

// Width of the resize border in pixels.
constexpr int kBorderWidth = 5;

// Where (x, y), in the window's own coordinates, lies on the border of a w x h window.
// Strict comparisons: x = 0, 5, w - 5 and w are on neither the left nor the right border,
// likewise for y. Corners win over edges. Returns BorderNone off the border.
int border_hit_test(int x, int y, int w, int h);

// The edges to hand to QWindow::startSystemResize for a code; none for BorderNone or
// an unknown code.
Qt::Edges border_edges(int code);

} // namespace ko::platform
