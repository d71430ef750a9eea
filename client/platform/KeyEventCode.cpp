/*
 * Turns a Qt key event into a Windows virtual-key code. On xcb it tries the native keysym for
 * keypad keys, then the keycode under the active XKB group, then the keysym table, then the Qt
 * key. Elsewhere, and as the last resort, it uses a Qt-key table with a keypad variant.
 * heldModifiers builds on the same code to report modifiers for modifier-key presses.
 */
#include "KeyEventCode.h"

#include "HotkeyKeyTable.h"
#include "X11HotkeyBackend.h"

#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>

namespace ko::platform {

namespace {

// Qt keys of the main keyboard, shifted US symbols included, and their codes.
const QHash<int, int> &main_keys()
{
    // Built once, on first call; the lambda fills the fixed pairs and then the generated ranges.
    static const QHash<int, int> keys = [] {
        QHash<int, int> table {
            { Qt::Key_Backspace, 8 },
            { Qt::Key_Tab, 9 },
            { Qt::Key_Backtab, 9 },
            { Qt::Key_Return, 13 },
            { Qt::Key_Enter, 13 },
            { Qt::Key_Shift, 16 },
            { Qt::Key_Control, 17 },
            { Qt::Key_Alt, 18 },
            { Qt::Key_CapsLock, 20 },
            { Qt::Key_Escape, 27 },
            { Qt::Key_Space, 32 },
            { Qt::Key_PageUp, 33 },
            { Qt::Key_PageDown, 34 },
            { Qt::Key_End, 35 },
            { Qt::Key_Home, 36 },
            { Qt::Key_Left, 37 },
            { Qt::Key_Up, 38 },
            { Qt::Key_Right, 39 },
            { Qt::Key_Down, 40 },
            { Qt::Key_Insert, 45 },
            { Qt::Key_Delete, 46 },
            { Qt::Key_NumLock, 144 },
            { Qt::Key_ParenRight, 48 },
            { Qt::Key_Exclam, 49 },
            { Qt::Key_At, 50 },
            { Qt::Key_NumberSign, 51 },
            { Qt::Key_Dollar, 52 },
            { Qt::Key_Percent, 53 },
            { Qt::Key_AsciiCircum, 54 },
            { Qt::Key_Ampersand, 55 },
            { Qt::Key_Asterisk, 56 },
            { Qt::Key_ParenLeft, 57 },
            { Qt::Key_Semicolon, 186 },
            { Qt::Key_Colon, 186 },
            { Qt::Key_Equal, 187 },
            { Qt::Key_Plus, 187 },
            { Qt::Key_Comma, 188 },
            { Qt::Key_Less, 188 },
            { Qt::Key_Minus, 189 },
            { Qt::Key_Underscore, 189 },
            { Qt::Key_Period, 190 },
            { Qt::Key_Greater, 190 },
            { Qt::Key_Slash, 191 },
            { Qt::Key_Question, 191 },
            { Qt::Key_QuoteLeft, 192 },
            { Qt::Key_AsciiTilde, 192 },
            { Qt::Key_BracketLeft, 219 },
            { Qt::Key_BraceLeft, 219 },
            { Qt::Key_Backslash, 220 },
            { Qt::Key_Bar, 220 },
            { Qt::Key_BracketRight, 221 },
            { Qt::Key_BraceRight, 221 },
            { Qt::Key_Apostrophe, 222 },
            { Qt::Key_QuoteDbl, 222 },
        };
        // Qt::Key_0..9, Key_A..Z and Key_F1..F24 are consecutive, giving 48 to 57, 65 to 90 and
        // 112 to 135.
        for (int i = 0; i < 10; ++i)
            table.insert(Qt::Key_0 + i, 48 + i);
        for (int i = 0; i < 26; ++i)
            table.insert(Qt::Key_A + i, 65 + i);
        for (int i = 0; i < 24; ++i)
            table.insert(Qt::Key_F1 + i, 112 + i);
        return table;
    }();
    return keys;
}

// Qt keys that the keypad reports, with the keypad modifier set.
int keypad_code(int qt_key)
{
    // With the keypad modifier, Qt::Key_7 gives 96 + 7 = 103, where the main table would give 55.
    if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9)
        return 96 + (qt_key - Qt::Key_0);
    switch (qt_key) {
    case Qt::Key_Asterisk:
        return 106;
    case Qt::Key_Plus:
        return 107;
    case Qt::Key_Minus:
        return 109;
    case Qt::Key_Period:
    // Both the keypad's '.' and ',' (as some layouts report it) become the decimal code 110.
    case Qt::Key_Comma:
        return 110;
    case Qt::Key_Slash:
        return 111;
    default:
        // Other keypad keys, for example Enter or the navigation keys with NumLock off, fall back
        // to their main-keyboard code.
        return main_keys().value(qt_key, 0);
    }
}

int code_of_qt_key(const QKeyEvent &event)
{
    // Qt's keypad modifier is what tells a keypad key from its main-keyboard twin when no native
    // codes are used.
    if (event.modifiers() & Qt::KeypadModifier)
        return keypad_code(event.key());
    return main_keys().value(event.key(), 0);
}

} // namespace

int windowsKeyCode(const QKeyEvent &event)
{
    // Non-X11 platforms carry no keysym or keycode that the tables understand.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return code_of_qt_key(event);
    const quint32 keysym = event.nativeVirtualKey();
    const quint32 keycode = event.nativeScanCode();
    // Keypad keysyms are mapped directly. For example, XK_KP_Home (NumLock off) gives 36, and
    // XK_KP_7 gives 103.
    if (keysym != 0 && isKeypadKeysym(keysym))
        return windowsKeyForKeysym(keysym);
    // The key's position under the layout of the press (the XKB group in bits 13 and 14 of its
    // state) decides: a key without code there is refused, never taken from the symbol it types.
    if (keycode != 0) {
        int code = 0;
        // The group sits in bits 13 and 14 of the native state: a state of 0x2000 gives (0x2000 >>
        // 13) & 3 = 1. When windowsKeyOfKeycode reports a result, its code is returned as it
        // stands.
        if (windowsKeyOfKeycode(keycode, int((event.nativeModifiers() >> 13) & 3), &code))
            return code;
    }
    // Reached only when the keycode gave no result, or when the event has no keycode.
    if (keysym != 0) {
        if (const int code = windowsKeyForKeysym(keysym))
            return code;
    }
    // Synthesised events on xcb carry no native codes and end up here.
    return code_of_qt_key(event);
}

Qt::KeyboardModifier modifierOfWindowsKey(int code)
{
    switch (code) {
    case 16:
        return Qt::ShiftModifier;
    case 17:
        return Qt::ControlModifier;
    case 18:
        return Qt::AltModifier;
    default:
        return Qt::NoModifier;
    }
}

Qt::KeyboardModifiers heldModifiers(const QKeyEvent &event)
{
    // For a Shift press with Ctrl held, the code is 16, so the result is Ctrl | Shift, whatever
    // Qt's own adjustment did.
    const Qt::KeyboardModifier own = modifierOfWindowsKey(windowsKeyCode(event));
    if (own == Qt::NoModifier)
        return event.modifiers();
    // The modifiers as the window system gave them, from before the press, without Qt's change.
    return event.QInputEvent::modifiers() | own;
}

} // namespace ko::platform
