/*
 * Turns a hotkey's registration into acquire and release calls on the process-wide HotkeyRegistry,
 * with m_registered holding whether the last acquire succeeded.
 */
#include "GlobalHotkey.h"

#include "HotkeyKeyTable.h"
#include "HotkeyRegistry.h"

namespace ko::platform {

bool GlobalHotkey::NativeShortcut::isValid() const
{
    // Masks 0 to 7 are the sums of Alt 1, Ctrl 2 and Shift 4: 3 is Alt+Ctrl, and 8 fails.
    return modifier >= 0 && modifier <= 7 && (isTypingKey(key) || keysymForWindowsKey(key) != 0);
}

GlobalHotkey::GlobalHotkey(QObject *parent)
    : QObject(parent)
{ }

GlobalHotkey::~GlobalHotkey()
{
    setRegistered(false);
}

bool GlobalHotkey::setNativeShortcut(NativeShortcut shortcut, bool autoRegister)
{
    // The same combination again keeps its grab: letting go even briefly could lose it to
    // another program.
    if (autoRegister && m_registered && shortcut == m_shortcut)
        return true;
    // The release must come before m_shortcut changes, because release names the held combination.
    setRegistered(false);
    m_shortcut = shortcut;
    if (!autoRegister || shortcut.isNull())
        return true;
    return setRegistered(true);
}

bool GlobalHotkey::setRegistered(bool registered)
{
    // A repeated request does nothing, so a second release never reaches the registry.
    if (registered == m_registered)
        return true;
    if (registered) {
        m_registered = HotkeyRegistry::instance().acquire(this, m_shortcut);
        return m_registered;
    }
    m_registered = false;
    HotkeyRegistry::instance().release(this, m_shortcut);
    return true;
}

bool GlobalHotkey::resetShortcut()
{
    setRegistered(false);
    m_shortcut = {};
    return true;
}

} // namespace ko::platform
