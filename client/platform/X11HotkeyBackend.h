#pragma once

#include "HotkeyBackend.h"

namespace ko::platform {

// The X11 backend on Qt's own xcb connection: a passive grab on the root window for each
// combination and its CapsLock/NumLock variants, presses read by a native event filter. A
// combination's key is the one that has its Windows code under the layout in force
// (X11KeyboardLayout.h); after a keymap change or a switch of layout every combination is grabbed
// again on the key that has its code now, and its old key let go. Once the application object is
// going away it makes no X call: grabs still held then end with the connection. Only under the
// "xcb" platform.
HotkeyBackend *createX11HotkeyBackend();

// The Windows code of a keycode under a layout (XKB group) of the application's X display
// (X11KeyboardLayout.h), 0 for a key without code. False, and *code left alone, off X11 or when
// the keyboard cannot be read. Asks the server each time.
bool windowsKeyOfKeycode(quint32 keycode, int group, int *code);

} // namespace ko::platform
