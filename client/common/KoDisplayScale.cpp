/*
 * Estimates the display scale on Windows 10 1607 or later by snapping the desktop monitor's
 * physical/logical width ratio to a supported step. Any other system, or an unknown width, gives
 * 1.
 */
#include "KoDisplayScale.h"

#include "WindowsFacts.h"

#include <cstdlib>

using ko::platform::windowsFacts;

double snap_display_scale(double ratio)
{
    // Each bound lies between two steps: 2880 physical over 1920 logical is 1.5, below 1.6, so it
    // gives 1.5; a ratio of 1.3 gives 1.25.
    if (ratio < 1.1)
        return 1.0;
    if (ratio < 1.4)
        return 1.25;
    if (ratio < 1.6)
        return 1.5;
    if (ratio < 1.8)
        return 1.75;
    return 2.0;
}

bool is_windows10_1607()
{
    if (!windowsFacts().isWindows10())
        return false;
    const std::optional<QByteArray> releaseId = windowsFacts().releaseId();
    if (!releaseId)
        return false;
    // The leading decimal number, as atoi reads it; strtol saturates where atoi would overflow.
    return std::strtol(releaseId->constData(), nullptr, 10) >= 1607;
}

double display_scale()
{
    if (!is_windows10_1607())
        return 1.0;
    const ko::platform::MonitorWidths widths = windowsFacts().desktopMonitorWidths();
    // A zero or negative width would give no meaningful ratio, so it counts as unscaled.
    if (widths.logical <= 0 || widths.physical <= 0)
        return 1.0;
    return snap_display_scale(static_cast<double>(widths.physical) / widths.logical);
}

bool is_scaled_display()
{
    return display_scale() > 1.0;
}
