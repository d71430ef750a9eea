#pragma once

#include <QtGlobal>

namespace ko::platform {

// Stored shortcuts keep Windows virtual-key codes, so that their files mean the same on every
// system; on X11 a code becomes a keysym (and the keysym a keycode) only when it is grabbed.

// The X keysym of a Windows virtual-key code; 0 for a code without key (the mouse buttons 1 and
// 2, codes outside the table). Letters give their lower-case keysym, the symbol of the key
// pressed without Shift.
quint32 keysymForWindowsKey(int key);

// The Windows virtual-key code of an X keysym; 0 for a keysym without code. Besides the table's
// own keysyms it takes upper-case letters, the right-hand modifiers, the keypad's navigation
// keysyms (NumLock off), KP_Enter and ISO_Left_Tab (Shift+Tab).
int windowsKeyForKeysym(quint32 keysym);

// True for the codes of the typing block, whose key depends on the layout: the digits (48 to 57),
// the letters (65 to 90) and the OEM punctuation codes (186 to 192, 219 to 223, 226). On X11 they
// are found by key position (X11KeyboardLayout.h), never by keysym alone.
bool isTypingKey(int key);

// True for the keypad's keysyms (KP_Space to KP_Equal): they are taken as they arrive, never
// through the unshifted symbol of their keycode, which NumLock changes.
bool isKeypadKeysym(quint32 keysym);

} // namespace ko::platform
