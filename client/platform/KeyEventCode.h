#pragma once

class QKeyEvent;

namespace ko::platform {

// The Windows virtual-key code of the key a key event reports; 0 when the key has none.
//
// Under X11 the event carries the keysym of the character produced (Ctrl+A arrives as "a",
// Shift+1 as "exclam"), so the code comes from the unshifted keysym of the key's keycode. Keypad
// keysyms are taken as they arrive, since NumLock decides what the keypad's keys mean. Events
// without native codes (other platforms, synthesised events) are read from their Qt key, where
// the keypad is told apart by the keypad modifier and a shifted symbol counts as its key.
int windowsKeyCode(const QKeyEvent &event);

} // namespace ko::platform
