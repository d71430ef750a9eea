/*
 * Sorts a point of a w x h window into a BorderHit code by testing four strips kBorderWidth wide,
 * and turns such a code into the edges a system resize takes.
 */
#include "BorderHitTest.h"

namespace ko::platform {

int border_hit_test(int x, int y, int w, int h)
{
    const bool left = 0 < x && x < kBorderWidth;
    // With w = 100 the right strip is x = 96 to 99; 95 and 100 fail the strict tests.
    const bool right = w - kBorderWidth < x && x < w;
    const bool top = 0 < y && y < kBorderWidth;
    const bool bottom = h - kBorderWidth < y && y < h;

    // Each test that holds overwrites the result, so a corner beats its two edges.
    int result = BorderNone;
    if (left)
        result = BorderLeft;
    if (right)
        result = BorderRight;
    if (top)
        result = BorderTop;
    if (bottom)
        result = BorderBottom;
    // In a 100 x 100 window, (2, 3) is left and top, so BorderTopLeft replaces BorderTop.
    if (left && top)
        result = BorderTopLeft;
    if (right && top)
        result = BorderTopRight;
    if (left && bottom)
        result = BorderBottomLeft;
    if (right && bottom)
        result = BorderBottomRight;
    return result;
}

Qt::Edges border_edges(int code)
{
    switch (code) {
    case BorderLeft:
        return Qt::LeftEdge;
    case BorderRight:
        return Qt::RightEdge;
    case BorderTop:
        return Qt::TopEdge;
    case BorderBottom:
        return Qt::BottomEdge;
    case BorderTopLeft:
        return Qt::TopEdge | Qt::LeftEdge;
    case BorderTopRight:
        return Qt::TopEdge | Qt::RightEdge;
    case BorderBottomLeft:
        return Qt::BottomEdge | Qt::LeftEdge;
    case BorderBottomRight:
        return Qt::BottomEdge | Qt::RightEdge;
    // BorderNone and any other code get no edges.
    default:
        return {};
    }
}

} // namespace ko::platform
