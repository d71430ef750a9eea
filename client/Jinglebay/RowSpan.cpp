/*
 * Works out how many equal items fit a bar and which consecutive run of them to show.
 */
#include "RowSpan.h"

#include <QtGlobal>

int items_that_fit(int room, int item_width, int spacing, int spare)
{
    const int step = qMax(1, item_width + spacing);
    return qMax(1, (room - spare + spacing) / step);
}

RowSpan row_span_around(int total, int fit, int chosen)
{
    total = qMax(total, 0);
    if (total <= fit)
        return { 0, total };
    fit = qMax(fit, 1);
    // Total 10, fit 4, chosen 9: 9 − 2 = 7 is bounded to 6, so items 6 to 9 show.
    const int first = chosen < 0 ? 0 : qBound(0, chosen - fit / 2, total - fit);
    return { first, fit };
}
