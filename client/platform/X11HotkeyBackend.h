#pragma once

#include "HotkeyBackend.h"

namespace ko::platform {

// The X11 backend on Qt's own xcb connection: a passive grab on the root window for each
// combination and its CapsLock/NumLock variants, presses read by a native event filter. Once the
// application object is going away it makes no X call: grabs still held then end with the
// connection. Only under the "xcb" platform.
HotkeyBackend *createX11HotkeyBackend();

// The keysym that a keycode gives without any modifier (group 0, level 0) on the application's
// X display; 0 off X11 or for an unknown keycode.
quint32 unshiftedKeysym(quint32 keycode);

} // namespace ko::platform
