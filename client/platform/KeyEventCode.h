#pragma once

#include <Qt>

class QKeyEvent;

namespace ko::platform {

// The Windows virtual-key code of the key a key event reports; 0 when the key has none.
//
// Under X11 the event carries the keysym of the character produced (Ctrl+A arrives as "a",
// Shift+1 as "exclam"), so the code comes from the key's keycode under the layout in force, as
// X11KeyboardLayout.h tells it: letters by the letter typed on Latin layouts and by their US
// position on others (Cyrillic ya is Z), national keys by their OEM code (German o-umlaut is
// 192); 0 for a key without code (the Menu key). Keypad
// keysyms are taken as they arrive, since NumLock decides what the keypad's keys mean. Events
// without native codes (other platforms, synthesised events) are read from their Qt key, where
// the keypad is told apart by the keypad modifier and a shifted symbol counts as its key.
int windowsKeyCode(const QKeyEvent &event);

// The modifier that a key of the given Windows code is: Shift for 16, Ctrl for 17, Alt for 18;
// none for every other code.
Qt::KeyboardModifier modifierOfWindowsKey(int code);

// The modifiers held at a key press. A modifier key's own press carries every modifier held, its
// own included, as the key's Windows code names it: Qt's key event adds or removes the modifier
// of the Qt key it reports, and X may report a modifier key by a symbol of another modifier (Alt
// pressed with Shift held arrives as Meta on some layouts).
Qt::KeyboardModifiers heldModifiers(const QKeyEvent &event);

} // namespace ko::platform
