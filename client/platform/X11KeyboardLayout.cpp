#include "X11KeyboardLayout.h"

#include "HotkeyKeyTable.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstring>

namespace ko::platform {

namespace {

// A key of the typing block, by its XKB name, and the Windows code of that position on a US
// keyboard.
struct Position {
    const char *name;
    int us_key;
};

const Position positions[] = {
    { "TLDE", 192 },
    { "AE01", '1' },
    { "AE02", '2' },
    { "AE03", '3' },
    { "AE04", '4' },
    { "AE05", '5' },
    { "AE06", '6' },
    { "AE07", '7' },
    { "AE08", '8' },
    { "AE09", '9' },
    { "AE10", '0' },
    { "AE11", 189 },
    { "AE12", 187 },
    { "AD01", 'Q' },
    { "AD02", 'W' },
    { "AD03", 'E' },
    { "AD04", 'R' },
    { "AD05", 'T' },
    { "AD06", 'Y' },
    { "AD07", 'U' },
    { "AD08", 'I' },
    { "AD09", 'O' },
    { "AD10", 'P' },
    { "AD11", 219 },
    { "AD12", 221 },
    { "BKSL", 220 },
    { "AC01", 'A' },
    { "AC02", 'S' },
    { "AC03", 'D' },
    { "AC04", 'F' },
    { "AC05", 'G' },
    { "AC06", 'H' },
    { "AC07", 'J' },
    { "AC08", 'K' },
    { "AC09", 'L' },
    { "AC10", 186 },
    { "AC11", 222 },
    { "AB01", 'Z' },
    { "AB02", 'X' },
    { "AB03", 'C' },
    { "AB04", 'V' },
    { "AB05", 'B' },
    { "AB06", 'N' },
    { "AB07", 'M' },
    { "AB08", 188 },
    { "AB09", 190 },
    { "AB10", 191 },
    // The extra key of ISO keyboards, left of Z: VK_OEM_102.
    { "LSGT", 226 },
};

bool is_digit_row(const Position &position)
{
    return position.us_key >= '0' && position.us_key <= '9';
}

bool is_letter(int key)
{
    return key >= 'A' && key <= 'Z';
}

struct Placed {
    const char *name;
    int key;
};

struct PlacedKeysym {
    const char *name;
    quint32 keysym;
};

// The OEM codes of the Latin layouts whose codes differ from the US ones, as their Windows
// layouts give them. A layout is recognised by the keysyms of a few of its keys.
struct NationalLayout {
    QVector<PlacedKeysym> signature;
    QVector<Placed> keys;
};

const QVector<NationalLayout> &national_layouts()
{
    static const QVector<NationalLayout> layouts {
        // German
        { { { "AD11", XK_udiaeresis }, { "AC10", XK_odiaeresis }, { "AC11", XK_adiaeresis } },
            { { "TLDE", 220 }, { "AE11", 219 }, { "AE12", 221 }, { "AD11", 186 }, { "AD12", 187 },
                { "BKSL", 191 }, { "AC10", 192 }, { "AC11", 222 }, { "AB08", 188 }, { "AB09", 190 },
                { "AB10", 189 }, { "LSGT", 226 } } },
        // French (AZERTY)
        { { { "AD01", XK_a }, { "AC10", XK_m }, { "AC11", XK_ugrave } },
            { { "TLDE", 222 }, { "AE11", 219 }, { "AE12", 187 }, { "AD11", 221 }, { "AD12", 186 },
                { "BKSL", 220 }, { "AC11", 192 }, { "AB07", 188 }, { "AB08", 190 }, { "AB09", 191 },
                { "AB10", 223 }, { "LSGT", 226 } } },
        // British
        { { { "BKSL", XK_numbersign }, { "AC11", XK_apostrophe }, { "TLDE", XK_grave } },
            { { "TLDE", 223 }, { "BKSL", 222 }, { "AC11", 192 }, { "LSGT", 220 } } },
    };
    return layouts;
}

// The typing-block position of a key name; null for other keys.
const Position *position_named(const char (&name)[XkbKeyNameLength])
{
    for (const Position &position : positions) {
        if (std::strncmp(position.name, name, XkbKeyNameLength) == 0)
            return &position;
    }
    return nullptr;
}

// The group a key uses when the keyboard is in the given one, as the server folds groups the key
// does not have; -1 for a key without keysyms.
int effective_group(XkbDescPtr xkb, KeyCode keycode, int group)
{
    const int groups = XkbKeyNumGroups(xkb, keycode);
    if (groups <= 0)
        return -1;
    if (group < groups)
        return group;
    const unsigned char info = XkbKeyGroupInfo(xkb, keycode);
    switch (XkbOutOfRangeGroupAction(info)) {
    case XkbClampIntoRange:
        return groups - 1;
    case XkbRedirectIntoRange: {
        const int redirected = XkbOutOfRangeGroupNumber(info);
        return redirected < groups ? redirected : 0;
    }
    default:
        return group % groups;
    }
}

quint32 keysym_at(XkbDescPtr xkb, KeyCode keycode, int group, int level)
{
    const int effective = effective_group(xkb, keycode, group);
    if (effective < 0 || level >= XkbKeyGroupWidth(xkb, keycode, effective))
        return 0;
    return quint32(XkbKeySymEntry(xkb, keycode, level, effective));
}

} // namespace

X11KeyboardLayout X11KeyboardLayout::read(Display *display)
{
    X11KeyboardLayout layout;
    if (!display)
        return layout;
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb)
        return layout;
    if (XkbGetNames(display, XkbKeyNamesMask, xkb) != Success || !xkb->names || !xkb->names->keys) {
        XkbFreeKeyboard(xkb, 0, True);
        return layout;
    }

    const Position *position_of[key_count] = {};
    int max_groups = 1;
    for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code && keycode < key_count;
         ++keycode) {
        const auto code = KeyCode(keycode);
        position_of[keycode] = position_named(xkb->names->keys[keycode].name);
        max_groups = qMax(max_groups, int(XkbKeyNumGroups(xkb, code)));
        for (int group = 0; group < group_count; ++group)
            layout.m_unshifted[group][keycode] = keysym_at(xkb, code, group, 0);
        const int width = XkbKeyNumSyms(xkb, code);
        for (int i = 0; i < width; ++i) {
            if (const KeySym keysym = XkbKeySymsPtr(xkb, code)[i])
                layout.m_all_keysyms[keycode].append(quint32(keysym));
        }
    }
    layout.m_groups = qMin(max_groups, int(group_count));

    for (int group = 0; group < group_count; ++group) {
        const auto &unshifted = layout.m_unshifted[group];
        const auto keysym_of_position = [&](const char *name) -> quint32 {
            for (int keycode = 0; keycode < key_count; ++keycode) {
                if (position_of[keycode] && std::strcmp(position_of[keycode]->name, name) == 0)
                    return unshifted[keycode];
            }
            return 0;
        };

        // A Latin layout types a Latin letter on most of the letter positions.
        int latin = 0;
        for (int keycode = 0; keycode < key_count; ++keycode) {
            if (position_of[keycode] && is_letter(position_of[keycode]->us_key)
                && unshifted[keycode] >= XK_a && unshifted[keycode] <= XK_z)
                ++latin;
        }
        const bool is_latin = latin >= 13;

        const NationalLayout *national = nullptr;
        for (const NationalLayout &candidate : national_layouts()) {
            bool matches = is_latin;
            for (const PlacedKeysym &mark : candidate.signature)
                matches = matches && keysym_of_position(mark.name) == mark.keysym;
            if (matches) {
                national = &candidate;
                break;
            }
        }

        for (int keycode = 0; keycode < key_count; ++keycode) {
            const Position *position = position_of[keycode];
            if (!position)
                continue;
            int code = position->us_key;
            const quint32 keysym = unshifted[keycode];
            if (is_latin && !is_digit_row(*position)) {
                code = 0;
                if (keysym >= XK_a && keysym <= XK_z)
                    code = int('A' + (keysym - XK_a));
                for (int i = 0; national && code == 0 && i < national->keys.size(); ++i) {
                    if (std::strcmp(national->keys[i].name, position->name) == 0)
                        code = national->keys[i].key;
                }
                // A letter position that types no letter must not take its US letter, which
                // some other key of this layout types.
                if (code == 0 && !is_letter(position->us_key))
                    code = position->us_key;
                if (code == 0) {
                    const int own = windowsKeyForKeysym(keysym);
                    code = own >= 186 ? own : 0;
                }
            }
            layout.m_codes[group][keycode] = code;
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
    return layout;
}

int X11KeyboardLayout::activeGroup(Display *display)
{
    XkbStateRec state {};
    if (!display || XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        return 0;
    return state.group & 3;
}

int X11KeyboardLayout::windowsKey(quint32 keycode, int group) const
{
    if (keycode >= quint32(key_count) || group < 0 || group >= group_count)
        return 0;
    if (const int code = m_codes[group][keycode])
        return code;
    const quint32 keysym = m_unshifted[group][keycode];
    // Only the typing block's positions give typing keys' codes: a spare key that a program
    // mapped to a letter for a moment must not take that letter from its position.
    const int code = windowsKeyForKeysym(keysym);
    return isTypingKey(code) ? 0 : code;
}

quint32 X11KeyboardLayout::keycode(int windowsKey, int group) const
{
    if (windowsKey <= 0 || group < 0 || group >= group_count)
        return 0;
    if (isTypingKey(windowsKey)) {
        for (int keycode = 0; keycode < key_count; ++keycode) {
            if (m_codes[group][keycode] == windowsKey)
                return quint32(keycode);
        }
        return 0;
    }
    const quint32 keysym = keysymForWindowsKey(windowsKey);
    if (keysym == 0)
        return 0;
    // The key that types it in this group first, then any key that has it at all, as Xlib does.
    for (int keycode = 0; keycode < key_count; ++keycode) {
        if (m_unshifted[group][keycode] == keysym)
            return quint32(keycode);
    }
    for (int keycode = 0; keycode < key_count; ++keycode) {
        if (m_all_keysyms[keycode].contains(keysym))
            return quint32(keycode);
    }
    return 0;
}

quint32 X11KeyboardLayout::unshiftedKeysym(quint32 keycode, int group) const
{
    if (keycode >= quint32(key_count) || group < 0 || group >= group_count)
        return 0;
    return m_unshifted[group][keycode];
}

} // namespace ko::platform
