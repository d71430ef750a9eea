#include "X11HotkeyBackend.h"

#include "HotkeyKeyTable.h"
#include "X11KeyboardLayout.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMap>
#include <QPointer>
#include <QVector>
#include <QX11Info>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace ko::platform {

namespace {

// Set by a post routine, which the application object runs while it is being destroyed and before
// its X connection closes: from then on nothing may reach that connection.
const QCoreApplication *closing_application = nullptr;

void mark_application_closing()
{
    closing_application = QCoreApplication::instance();
}

// The X connection of the running application, or null when there is none to call.
xcb_connection_t *live_connection()
{
    if (!qGuiApp || qGuiApp == closing_application || QCoreApplication::closingDown()
        || !QX11Info::isPlatformX11())
        return nullptr;
    return QX11Info::connection();
}

// A combination as X grabs it.
struct XCombination {
    xcb_keycode_t keycode = 0;
    uint16_t modifiers = 0;

    friend bool operator<(XCombination a, XCombination b)
    {
        return a.keycode != b.keycode ? a.keycode < b.keycode : a.modifiers < b.modifiers;
    }
};

uint16_t x_modifiers(int windows_modifiers)
{
    uint16_t mask = 0;
    if (windows_modifiers & 1)
        mask |= XCB_MOD_MASK_1;
    if (windows_modifiers & 2)
        mask |= XCB_MOD_MASK_CONTROL;
    if (windows_modifiers & 4)
        mask |= XCB_MOD_MASK_SHIFT;
    return mask;
}

// The modifier bit that NumLock sets on this server (Mod2 on every common layout).
uint16_t num_lock_mask(Display *display)
{
    uint16_t mask = XCB_MOD_MASK_2;
    const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap *map = XGetModifierMapping(display);
    if (!map)
        return mask;
    if (num_lock != 0) {
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < map->max_keypermod; ++i) {
                if (map->modifiermap[modifier * map->max_keypermod + i] == num_lock)
                    mask = uint16_t(1u << modifier);
            }
        }
    }
    XFreeModifiermap(map);
    return mask;
}

class X11HotkeyBackend final : public HotkeyBackend, public QAbstractNativeEventFilter {
public:
    bool grab(Shortcut shortcut) override;
    void ungrab(Shortcut shortcut) override;
    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

private:
    // The combination's variants with CapsLock and NumLock, so that they do not stop it.
    QVector<uint16_t> variants(uint16_t modifiers) const
    {
        return { modifiers, uint16_t(modifiers | XCB_MOD_MASK_LOCK),
            uint16_t(modifiers | m_num_lock),
            uint16_t(modifiers | XCB_MOD_MASK_LOCK | m_num_lock) };
    }
    void follow_application();
    // The combination that holds the shortcut's key under the layout in force; keycode 0 when
    // no key has its code there.
    XCombination combination_of(Shortcut shortcut) const
    {
        // Without a readable keyboard (no XKB), by keysym through Xlib as before.
        const quint32 keycode = m_layout.isEmpty()
            ? XKeysymToKeycode(QX11Info::display(), keysymForWindowsKey(shortcut.key))
            : m_layout.keycode(shortcut.key, m_group);
        return { xcb_keycode_t(keycode), x_modifiers(shortcut.modifier) };
    }
    bool grab_combination(xcb_connection_t *connection, XCombination combination);
    void ungrab_combination(xcb_connection_t *connection, XCombination combination);
    // Whether the event changes the keyboard's mapping or the layout in force.
    bool changes_keyboard(const xcb_generic_event_t *event) const;
    // Reads the keyboard again and moves every shortcut to the key that now has its code. The
    // NumLock variants stay those of the first grab, so that the same ones are released.
    void follow_keyboard();

    QPointer<QCoreApplication> m_application;
    xcb_window_t m_root = 0;
    uint16_t m_num_lock = XCB_MOD_MASK_2;
    int m_xkb_event_base = -1;
    X11KeyboardLayout m_layout;
    int m_group = 0;
    bool m_layout_stale = false;
    // Every shortcut taken, with the combination grabbed for it now (keycode 0: none, while the
    // layout in force has no key with its code), and the grabbed combinations the other way.
    QMap<Shortcut, XCombination> m_shortcuts;
    QMap<XCombination, Shortcut> m_grabbed;
};

// Reads presses from the running application's connection; again after a new one was made.
void X11HotkeyBackend::follow_application()
{
    if (m_application == QCoreApplication::instance())
        return;
    m_application = QCoreApplication::instance();
    qAddPostRoutine(mark_application_closing);
    m_application->installNativeEventFilter(this);
    m_root = QX11Info::appRootWindow();
    Display *display = QX11Info::display();
    m_num_lock = num_lock_mask(display);
    m_shortcuts.clear();
    m_grabbed.clear();

    // Keyboard changes: a new keymap (setxkbmap), a changed one, and a switch of layout. Only
    // these bits are changed, so the toolkit's own choice of XKB events stays.
    int opcode = 0;
    int error_base = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (XkbQueryExtension(display, &opcode, &m_xkb_event_base, &error_base, &major, &minor)) {
        const unsigned long keymaps = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
        XkbSelectEvents(display, XkbUseCoreKbd, keymaps, keymaps);
        XkbSelectEventDetails(
            display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
        XFlush(display);
    } else {
        m_xkb_event_base = -1;
    }
    m_layout = X11KeyboardLayout::read(display);
    m_group = X11KeyboardLayout::activeGroup(display);
}

bool X11HotkeyBackend::grab_combination(xcb_connection_t *connection, XCombination combination)
{
    // Checked grabs: another client's hold on the combination comes back as BadAccess here, and
    // not later as an error printed by the toolkit. Presses go to the root window even while one
    // of our own windows has the focus, as the shortcut should fire there too.
    QVector<uint16_t> taken;
    for (const uint16_t modifiers : variants(combination.modifiers)) {
        const xcb_void_cookie_t cookie = xcb_grab_key_checked(connection, 0, m_root, modifiers,
            combination.keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t *error = xcb_request_check(connection, cookie)) {
            std::free(error);
            for (const uint16_t undo : taken) {
                std::free(xcb_request_check(connection,
                    xcb_ungrab_key_checked(connection, combination.keycode, m_root, undo)));
            }
            return false;
        }
        taken.append(modifiers);
    }
    return true;
}

void X11HotkeyBackend::ungrab_combination(xcb_connection_t *connection, XCombination combination)
{
    // Checked, so that the combination is free for other programs once this returns.
    for (const uint16_t modifiers : variants(combination.modifiers)) {
        const xcb_void_cookie_t cookie
            = xcb_ungrab_key_checked(connection, combination.keycode, m_root, modifiers);
        std::free(xcb_request_check(connection, cookie));
    }
}

bool X11HotkeyBackend::grab(Shortcut shortcut)
{
    xcb_connection_t *connection = live_connection();
    if (!connection)
        return false;
    follow_application();
    if (m_layout_stale)
        follow_keyboard();
    const XCombination combination = combination_of(shortcut);
    if (combination.keycode == 0 || m_grabbed.contains(combination)
        || !grab_combination(connection, combination))
        return false;
    m_grabbed.insert(combination, shortcut);
    m_shortcuts.insert(shortcut, combination);
    return true;
}

void X11HotkeyBackend::ungrab(Shortcut shortcut)
{
    const auto found = m_shortcuts.find(shortcut);
    if (found == m_shortcuts.end())
        return;
    const XCombination combination = found.value();
    m_shortcuts.erase(found);
    if (combination.keycode == 0)
        return;
    m_grabbed.remove(combination);
    xcb_connection_t *connection = live_connection();
    if (!connection || m_application != QCoreApplication::instance())
        return;
    ungrab_combination(connection, combination);
}

bool X11HotkeyBackend::changes_keyboard(const xcb_generic_event_t *event) const
{
    const uint8_t type = event->response_type & ~0x80;
    if (type == XCB_MAPPING_NOTIFY) {
        return reinterpret_cast<const xcb_mapping_notify_event_t *>(event)->request
            == XCB_MAPPING_KEYBOARD;
    }
    if (m_xkb_event_base < 0 || type != m_xkb_event_base)
        return false;
    // XKB events: the second byte is the kind; a state change's group is its 14th byte.
    const auto *bytes = reinterpret_cast<const uint8_t *>(event);
    switch (bytes[1]) {
    case XkbNewKeyboardNotify:
    case XkbMapNotify:
        return true;
    case XkbStateNotify:
        return (bytes[13] & 3) != m_group;
    default:
        return false;
    }
}

void X11HotkeyBackend::follow_keyboard()
{
    xcb_connection_t *connection = live_connection();
    if (!connection || m_application != QCoreApplication::instance())
        return;
    Display *display = QX11Info::display();
    m_layout = X11KeyboardLayout::read(display);
    m_group = X11KeyboardLayout::activeGroup(display);
    m_layout_stale = false;

    // Let go of every key first, so that a shortcut may move onto a key another one leaves.
    QVector<Shortcut> moved;
    for (auto it = m_shortcuts.begin(); it != m_shortcuts.end(); ++it) {
        const XCombination now = combination_of(it.key());
        if (now.keycode == it.value().keycode)
            continue;
        if (it.value().keycode != 0) {
            m_grabbed.remove(it.value());
            ungrab_combination(connection, it.value());
        }
        it.value() = {};
        moved.append(it.key());
    }
    for (const Shortcut shortcut : moved) {
        const XCombination now = combination_of(shortcut);
        if (now.keycode == 0 || m_grabbed.contains(now) || !grab_combination(connection, now))
            continue; // held again when a later layout gives it a free key
        m_grabbed.insert(now, shortcut);
        m_shortcuts[shortcut] = now;
    }
}

bool X11HotkeyBackend::nativeEventFilter(const QByteArray &eventType, void *message, long *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if (changes_keyboard(event)) {
        // Without shortcuts the keyboard is read again only when the next one is grabbed.
        if (m_shortcuts.isEmpty())
            m_layout_stale = true;
        else
            follow_keyboard();
        return false; // the toolkit follows the keyboard too
    }
    if (m_grabbed.isEmpty())
        return false;
    if ((event->response_type & ~0x80) != XCB_KEY_PRESS)
        return false;
    const auto *press = static_cast<const xcb_key_press_event_t *>(message);
    if (press->event != m_root)
        return false;
    const uint16_t held = press->state
        & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2
            | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5);
    const XCombination combination { press->detail, uint16_t(held & ~m_num_lock) };
    const auto found = m_grabbed.constFind(combination);
    if (found == m_grabbed.constEnd())
        return false;
    pressed(found.value());
    return true;
}

} // namespace

HotkeyBackend *createX11HotkeyBackend()
{
    return new X11HotkeyBackend;
}

bool windowsKeyOfKeycode(quint32 keycode, int group, int *code)
{
    if (!live_connection())
        return false;
    Display *display = QX11Info::display();
    const X11KeyboardLayout layout = X11KeyboardLayout::read(display);
    if (layout.isEmpty())
        return false;
    *code = layout.windowsKey(keycode, group);
    return true;
}

} // namespace ko::platform
