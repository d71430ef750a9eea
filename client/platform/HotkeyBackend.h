#pragma once

#include "GlobalHotkey.h"

namespace ko::platform {

// What grabs key combinations from the system. The registry calls it once per combination: grab
// when the first registered hotkey takes the combination, ungrab when the last one lets go; it
// only passes valid combinations (GlobalHotkey::NativeShortcut::isValid). Every call comes from
// the GUI thread.
//
// Chosen by the platform name when first needed: X11 under "xcb" (a passive grab on the root
// window), elsewhere (offscreen, Wayland) none at all: there every grab fails, silently.
class HotkeyBackend {
public:
    using Shortcut = GlobalHotkey::NativeShortcut;

    virtual ~HotkeyBackend();

    // True when the combination is now the process's; false when the system refused it, in which
    // case nothing of it stays grabbed.
    virtual bool grab(Shortcut shortcut) = 0;
    virtual void ungrab(Shortcut shortcut) = 0;

protected:
    // A grabbed combination was pressed: every registered hotkey that holds it emits activated(),
    // in the thread it lives in. Returns whether any hotkey holds it.
    static bool pressed(Shortcut shortcut);
};

// The backend in force: a test's, when one is in place, else the platform's.
HotkeyBackend &hotkeyBackend();

// Puts a backend in place of the platform's until called with nullptr. The caller keeps ownership
// and keeps the backend alive while it is in place. Swap backends only while no hotkey is
// registered: the registry ungrabs through the backend in force at that moment.
void setHotkeyBackend(HotkeyBackend *backend);

} // namespace ko::platform
