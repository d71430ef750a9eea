#pragma once

#include <QVector>
#include <QtGlobal>

#include <array>

typedef struct _XDisplay Display;

namespace ko::platform {

// The Windows virtual-key codes of an X keyboard's keys under each of its layouts (XKB groups),
// read from the server at one moment.
//
// The keys of the typing block (number row, letters, punctuation, the extra ISO key) are told
// apart by their XKB key names, that is by position, and get their code as Windows gives it:
// - the number row is always the digits 0 to 9;
// - under a Latin layout a key that types a letter is that letter (German z is Z, French a is A),
//   the other keys take the layout's own OEM codes where the layout is known (German, French,
//   British; German o-umlaut is VK_OEM_3, 192) and the US code of their position otherwise;
// - under a non-Latin layout (Russian, Greek, ...) every key is the code of its US position
//   (Cyrillic ya is Z, 90).
// Every other key (function keys, editing keys, keypad, modifiers) is the code of its unshifted
// keysym. So a shortcut set under one layout stays on the key that types its letter under the
// next one, as Windows' hot keys do, and letters stay on their position where no key types them.
class X11KeyboardLayout {
public:
    X11KeyboardLayout() = default;

    // The keyboard as the server has it now; empty when it cannot be read. A round trip: Xlib's
    // own keymap is not kept up to date in a Qt program, whose events never pass through Xlib.
    static X11KeyboardLayout read(Display *display);
    // The layout in force now (the XKB group, 0 to 3).
    static int activeGroup(Display *display);

    bool isEmpty() const { return m_groups == 0; }

    // The code of a key under a group; 0 for a key without code.
    int windowsKey(quint32 keycode, int group) const;
    // The key that has the code under the group; 0 when no key has it.
    quint32 keycode(int windowsKey, int group) const;
    // The keysym the key types without modifiers under the group; 0 for none.
    quint32 unshiftedKeysym(quint32 keycode, int group) const;

private:
    static constexpr int key_count = 256;
    static constexpr int group_count = 4;

    int m_groups = 0;
    std::array<std::array<int, key_count>, group_count> m_codes {};
    std::array<std::array<quint32, key_count>, group_count> m_unshifted {};
    // Every keysym of every key, to find non-typing keys by keysym (keypad digits sit on a
    // key's second level).
    std::array<QVector<quint32>, key_count> m_all_keysyms;
};

} // namespace ko::platform
