/*
 * Builds, once, two lookup tables between Windows virtual-key codes and X keysyms, from fixed
 * pairs, generated ranges and one-way aliases. The two lookups and the keypad test read those
 * tables; the typing-key test is plain code ranges.
 */
#include "HotkeyKeyTable.h"

#include <X11/keysym.h>

#include <QHash>

namespace ko::platform {

namespace {

// One code paired with one keysym; used for both the fixed table and the aliases.
struct KeyPair {
    int key;
    quint32 keysym;
};

// Every code of the shortcut key-name table that is a key, with its keysym.
const KeyPair fixed_keys[] = {
    { 8, XK_BackSpace },
    { 9, XK_Tab },
    { 13, XK_Return },
    { 16, XK_Shift_L },
    { 17, XK_Control_L },
    { 18, XK_Alt_L },
    { 20, XK_Caps_Lock },
    { 27, XK_Escape },
    { 32, XK_space },
    { 33, XK_Prior },
    { 34, XK_Next },
    { 35, XK_End },
    { 36, XK_Home },
    { 37, XK_Left },
    { 38, XK_Up },
    { 39, XK_Right },
    { 40, XK_Down },
    { 45, XK_Insert },
    { 46, XK_Delete },
    { 106, XK_KP_Multiply },
    { 107, XK_KP_Add },
    { 109, XK_KP_Subtract },
    { 110, XK_KP_Decimal },
    { 111, XK_KP_Divide },
    { 144, XK_Num_Lock },
    { 186, XK_semicolon },
    { 187, XK_equal },
    { 188, XK_comma },
    { 189, XK_minus },
    { 190, XK_period },
    { 191, XK_slash },
    { 192, XK_grave },
    { 219, XK_bracketleft },
    { 220, XK_backslash },
    { 221, XK_bracketright },
    { 222, XK_apostrophe },
};

// Keysyms that arrive for keys of the table but are not the table's own choice.
const KeyPair keysym_aliases[] = {
    { 9, XK_ISO_Left_Tab },
    { 13, XK_KP_Enter },
    { 16, XK_Shift_R },
    { 17, XK_Control_R },
    { 18, XK_Alt_R },
    { 18, XK_Meta_L },
    { 33, XK_KP_Prior },
    { 34, XK_KP_Next },
    { 35, XK_KP_End },
    { 36, XK_KP_Home },
    { 37, XK_KP_Left },
    { 38, XK_KP_Up },
    { 39, XK_KP_Right },
    { 40, XK_KP_Down },
    { 45, XK_KP_Insert },
    { 46, XK_KP_Delete },
};

struct Tables {
    QHash<int, quint32> by_key;
    QHash<quint32, int> by_keysym;

    // Aliases and upper-case letters go into by_keysym only, so several keysyms lead to one code
    // while by_key keeps one keysym per code: windowsKeyForKeysym(XK_A) and
    // windowsKeyForKeysym(XK_a) both give 65, and keysymForWindowsKey(65) gives XK_a.
    Tables()
    {
        const auto add = [this](int key, quint32 keysym) {
            by_key.insert(key, keysym);
            by_keysym.insert(keysym, key);
        };
        for (const KeyPair &pair : fixed_keys)
            add(pair.key, pair.keysym);
        // Digit codes 48 to 57 map to XK_0..XK_9, and keypad codes 96 to 105 to XK_KP_0..XK_KP_9,
        // relying on each run of keysyms being consecutive.
        for (int i = 0; i < 10; ++i) {
            add(48 + i, XK_0 + quint32(i));
            add(96 + i, XK_KP_0 + quint32(i));
        }
        for (int i = 0; i < 26; ++i) {
            add(65 + i, XK_a + quint32(i));
            by_keysym.insert(XK_A + quint32(i), 65 + i);
        }
        // Codes 112 to 135 cover F1 to F24.
        for (int i = 0; i < 24; ++i)
            add(112 + i, XK_F1 + quint32(i));
        for (const KeyPair &alias : keysym_aliases)
            by_keysym.insert(alias.keysym, alias.key);
    }
};

const Tables &tables()
{
    // Built on first use; a function-local static is initialised exactly once, even when threads
    // race to it.
    static const Tables built;
    return built;
}

} // namespace

quint32 keysymForWindowsKey(int key)
{
    return tables().by_key.value(key, 0);
}

int windowsKeyForKeysym(quint32 keysym)
{
    return tables().by_keysym.value(keysym, 0);
}

bool isTypingKey(int key)
{
    // Plain code ranges, not the table: 65 ('A') and 222 are typing keys, while 96 (keypad 0) and
    // 112 (F1) are not.
    return (key >= 48 && key <= 57) || (key >= 65 && key <= 90) || (key >= 186 && key <= 192)
        || (key >= 219 && key <= 223) || key == 226;
}

bool isKeypadKeysym(quint32 keysym)
{
    return keysym >= XK_KP_Space && keysym <= XK_KP_Equal;
}

} // namespace ko::platform
