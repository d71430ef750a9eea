#pragma once

// The display's scale factor on Windows 10 release 1607 or later, estimated from the
// physical and logical widths of the monitor nearest the desktop: 1, 1.25, 1.5, 1.75 or 2.
// 1 on every other system and whenever the widths are unknown.
double display_scale();

// Windows 10 whose "ReleaseId" starts with a number of 1607 or more.
bool is_windows10_1607();

// display_scale() > 1.
bool is_scaled_display();

// The scale factor a physical/logical width ratio stands for (1, 1.25, 1.5, 1.75 or 2).
double snap_display_scale(double ratio);
