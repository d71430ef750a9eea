#pragma once

#include <cmath>
#include <cstdio>

// One line per figure that scripts/bench.sh gathers into its closing table:
//   BENCH|name|our figure|reference|ratio|aim|met
// A reference of NAN means there is none. Returns 0 when the aim is met and 1 when not, so a
// benchmark can end with its result.
inline int bench_report(
    const char *name, double ours, const char *unit, double reference, const char *aim, bool met)
{
    char ref[64] = "-";
    char ratio[32] = "-";
    if (!std::isnan(reference)) {
        std::snprintf(ref, sizeof ref, "%.3g %s", reference, unit);
        if (reference != 0)
            std::snprintf(ratio, sizeof ratio, "%.2f", ours / reference);
    }
    std::printf("BENCH|%s|%.3g %s|%s|%s|%s|%s\n", name, ours, unit, ref, ratio, aim,
        met ? "met" : "MISSED");
    std::fflush(stdout);
    return met ? 0 : 1;
}
