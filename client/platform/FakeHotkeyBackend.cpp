/*
 * Keeps the fake backend's grabs as modifier and key packed into one number; grab and ungrab
 * update the set and journal together, and press acts only on grabbed combinations.
 */
#include "FakeHotkeyBackend.h"

namespace ko::platform {

bool FakeHotkeyBackend::grab(Shortcut shortcut)
{
    if (m_refused.contains(key(shortcut)))
        return false;
    m_grabbed.insert(key(shortcut));
    m_journal.append(entry("grab", shortcut));
    return true;
}

void FakeHotkeyBackend::ungrab(Shortcut shortcut)
{
    // The ungrab is journaled even when nothing was grabbed.
    m_grabbed.remove(key(shortcut));
    m_journal.append(entry("ungrab", shortcut));
}

bool FakeHotkeyBackend::press(Shortcut shortcut)
{
    return isGrabbed(shortcut) && pressed(shortcut);
}

QString FakeHotkeyBackend::entry(const char *action, Shortcut shortcut)
{
    return QStringLiteral("%1 %2+%3")
        .arg(QLatin1String(action))
        .arg(shortcut.modifier)
        .arg(shortcut.key);
}

} // namespace ko::platform
