#include "X11HotkeyBackend.h"

#include "HotkeyKeyTable.h"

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

    QPointer<QCoreApplication> m_application;
    xcb_window_t m_root = 0;
    uint16_t m_num_lock = XCB_MOD_MASK_2;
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
    m_num_lock = num_lock_mask(QX11Info::display());
    m_grabbed.clear();
}

bool X11HotkeyBackend::grab(Shortcut shortcut)
{
    xcb_connection_t *connection = live_connection();
    if (!connection)
        return false;
    follow_application();
    const KeyCode keycode
        = XKeysymToKeycode(QX11Info::display(), keysymForWindowsKey(shortcut.key));
    if (keycode == 0)
        return false;
    const XCombination combination { xcb_keycode_t(keycode), x_modifiers(shortcut.modifier) };
    if (m_grabbed.contains(combination))
        return false;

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
    m_grabbed.insert(combination, shortcut);
    return true;
}

void X11HotkeyBackend::ungrab(Shortcut shortcut)
{
    for (auto it = m_grabbed.begin(); it != m_grabbed.end(); ++it) {
        if (it.value() != shortcut)
            continue;
        const XCombination combination = it.key();
        m_grabbed.erase(it);
        xcb_connection_t *connection = live_connection();
        if (!connection || m_application != QCoreApplication::instance())
            return;
        // Checked, so that the combination is free for other programs once this returns.
        for (const uint16_t modifiers : variants(combination.modifiers)) {
            const xcb_void_cookie_t cookie
                = xcb_ungrab_key_checked(connection, combination.keycode, m_root, modifiers);
            std::free(xcb_request_check(connection, cookie));
        }
        return;
    }
}

bool X11HotkeyBackend::nativeEventFilter(const QByteArray &eventType, void *message, long *)
{
    if (eventType != "xcb_generic_event_t" || m_grabbed.isEmpty())
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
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

quint32 unshiftedKeysym(quint32 keycode)
{
    if (!live_connection() || keycode == 0 || keycode > 255)
        return 0;
    return quint32(XkbKeycodeToKeysym(QX11Info::display(), KeyCode(keycode), 0, 0));
}

} // namespace ko::platform
