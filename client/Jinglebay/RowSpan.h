#pragma once

// A row of equal items (page dots, class buttons) that is wider than its bar shows only the
// run of consecutive items that fits, around the chosen one: the bar then never widens its
// window, and choosing an item near an edge brings the items beyond it into view.
struct RowSpan {
    int first = 0; // index of the first item shown
    int count = 0; // items shown
    bool contains(int index) const { return index >= first && index < first + count; }
};

// How many items `item_width` wide, `spacing` apart, fit into `room` pixels while `spare`
// pixels stay free for items enlarged meanwhile (hover, the checked dot); at least 1.
int items_that_fit(int room, int item_width, int spacing, int spare);

// At most `fit` of `total` items, centred on the item `chosen` (-1: none chosen, the row's
// start) as far as the row's ends allow.
RowSpan row_span_around(int total, int fit, int chosen);
