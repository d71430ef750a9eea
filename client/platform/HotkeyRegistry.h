#pragma once

#include "GlobalHotkey.h"

#include <QMap>
#include <QMutex>
#include <QVector>

namespace ko::platform {

// The process-wide record of which registered hotkeys hold which combination. The system grab of
// a combination is taken when its first holder registers and released when its last holder lets
// go, so two hotkeys on one combination do not take it from each other.
class HotkeyRegistry {
public:
    using Shortcut = GlobalHotkey::NativeShortcut;

    static HotkeyRegistry &instance();

    // Adds the hotkey as a holder of a valid combination, grabbing it when it is the first.
    // False, and nothing recorded, when the grab is refused.
    bool acquire(GlobalHotkey *hotkey, Shortcut shortcut);
    void release(GlobalHotkey *hotkey, Shortcut shortcut);
    // A press of the combination: every holder emits activated(). Returns whether there was one.
    bool deliver(Shortcut shortcut);

private:
    HotkeyRegistry() = default;

    QMutex m_lock;
    QMap<Shortcut, QVector<GlobalHotkey *>> m_holders;
};

} // namespace ko::platform
