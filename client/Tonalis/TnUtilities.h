#pragma once

#include <QString>

// Small widget-free helpers that several Tonalis pieces share.

// The density factor of the screen for the plug-in's click points: up to 96 dpi 1, up to 120
// 1.25, up to 144 1.5, up to 192 2, and 1 again above 192.
float dpi_factor();

// The value of the environment variable APPDATA (name in any letter case; the first entry
// counts), or empty text.
QString appdata_path();

// The program's temporary folder, ending with "/": "tonal" in the system's temporary folder,
// created for this user only. When someone else owns that name, a "tonal" folder below the
// per-user cache folder is used instead. A folder that cannot be created is not reported.
QString temp_dir();
