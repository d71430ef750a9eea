#pragma once

#include <QString>

// The keyboard layout of a test's X display, changed as a user changes it: setxkbmap with one or
// more layouts, then the layout in force (the XKB group) locked as a layout-switch key would.
// The display must run with -noreset (XvfbDisplay does), or it forgets the layout when its last
// client leaves.

// Empty layouts only switch to the group, as the user's layout-switch key does. False, with the
// reason in *error, when setxkbmap cannot run or the group cannot be locked.
bool set_keyboard_layout(
    const QString &display, const QString &layouts, int group = 0, QString *error = nullptr);

// The same, written as a test's data row writes it: "layouts" or "layouts:group" ("us,ru:1").
bool set_keyboard_layout_named(
    const QString &display, const QString &layouts_and_group, QString *error = nullptr);

// The keycode of the key that types the keysym (an xdotool name: "z", "odiaeresis") without
// modifiers under the layout in force, read from the server now; 0 when no key does.
int keycode_typing(const QString &display, const char *keysym_name);
