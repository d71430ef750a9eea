/*
 * Keeps, under one mutex, a map from each combination to the hotkeys holding it. The system grab
 * is tied to the first acquire and the last release of a combination. A press delivered by the
 * backend is fanned out to a snapshot of the holders, taken under the lock and used outside it.
 */
#include "HotkeyRegistry.h"

#include "HotkeyBackend.h"

#include <QMetaObject>
#include <QPointer>

namespace ko::platform {

HotkeyRegistry &HotkeyRegistry::instance()
{
    // Never destroyed: hotkeys may outlive every static object of the process.
    static auto *const registry = new HotkeyRegistry;
    return *registry;
}

bool HotkeyRegistry::acquire(GlobalHotkey *hotkey, Shortcut shortcut)
{
    if (!shortcut.isValid())
        return false;
    QMutexLocker locker(&m_lock);
    // operator[] makes an empty holder list for a new combination; it is removed again below when
    // the grab fails, so no empty list stays in the map.
    QVector<GlobalHotkey *> &holders = m_holders[shortcut];
    // A second acquire by the same hotkey succeeds without a second grab or a second entry.
    if (holders.contains(hotkey))
        return true;
    if (holders.isEmpty() && !hotkeyBackend().grab(shortcut)) {
        m_holders.remove(shortcut);
        return false;
    }
    holders.append(hotkey);
    return true;
}

void HotkeyRegistry::release(GlobalHotkey *hotkey, Shortcut shortcut)
{
    QMutexLocker locker(&m_lock);
    const auto found = m_holders.find(shortcut);
    // Releasing a combination the hotkey does not hold does nothing, and in particular does not
    // ungrab.
    if (found == m_holders.end() || !found->removeOne(hotkey))
        return;
    if (found->isEmpty()) {
        // The entry is erased before the ungrab, so a later acquire of this combination grabs
        // afresh.
        m_holders.erase(found);
        hotkeyBackend().ungrab(shortcut);
    }
}

bool HotkeyRegistry::deliver(Shortcut shortcut)
{
    QVector<QPointer<GlobalHotkey>> holders;
    {
        QMutexLocker locker(&m_lock);
        // QPointer turns a hotkey deleted by an earlier receiver into null, instead of leaving a
        // dangling pointer.
        for (GlobalHotkey *hotkey : m_holders.value(shortcut))
            holders.append(hotkey);
    }
    // Outside the lock: a receiver may register or delete hotkeys, this one's fellows included.
    for (const QPointer<GlobalHotkey> &hotkey : holders) {
        // Holders that were deleted, report isRegistered() false, or now have another
        // nativeShortcut() are skipped. AutoConnection emits directly in the hotkey's own thread
        // and queues otherwise.
        if (hotkey && hotkey->isRegistered() && hotkey->nativeShortcut() == shortcut)
            QMetaObject::invokeMethod(hotkey, &GlobalHotkey::activated, Qt::AutoConnection);
    }
    // True when the snapshot held anyone, even if every one of them was skipped above.
    return !holders.isEmpty();
}

} // namespace ko::platform
