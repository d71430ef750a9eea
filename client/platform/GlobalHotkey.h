#pragma once

#include <QObject>

namespace ko::platform {

// A system-wide keyboard shortcut: while registered, pressing its key combination anywhere on the
// desktop emits activated() on the GUI thread. Registration goes through the process-wide hotkey
// registry (HotkeyBackend.h), which grabs each combination once however many hotkeys hold it.
class GlobalHotkey : public QObject {
    Q_OBJECT

public:
    // A combination as Windows names it: the virtual-key code of the key and the modifier mask
    // (Alt 1, Ctrl 2, Shift 4 and their sums). (0, 0) is no combination at all.
    struct NativeShortcut {
        int key = 0;
        int modifier = 0;

        NativeShortcut() = default;
        NativeShortcut(int key_code, int modifier_mask)
            : key(key_code)
            , modifier(modifier_mask)
        { }
        bool isNull() const { return key == 0 && modifier == 0; }
        // Registrable: a key of the key table or of the typing block (HotkeyKeyTable.h) and a mask
        // made of Alt, Ctrl and Shift only. The mouse buttons (codes 1 and 2) and codes without
        // an X key never register.
        bool isValid() const;

        friend bool operator==(NativeShortcut a, NativeShortcut b)
        {
            return a.key == b.key && a.modifier == b.modifier;
        }
        friend bool operator!=(NativeShortcut a, NativeShortcut b) { return !(a == b); }
        friend bool operator<(NativeShortcut a, NativeShortcut b)
        {
            return a.key != b.key ? a.key < b.key : a.modifier < b.modifier;
        }
    };

    explicit GlobalHotkey(QObject *parent = nullptr);
    // Unregisters.
    ~GlobalHotkey() override;

    NativeShortcut nativeShortcut() const { return m_shortcut; }

    // Replaces the combination; the old one is unregistered first. With autoRegister the new one
    // is registered at once, otherwise only kept. Returns false when registering was asked for and
    // failed (no such key, or the combination is held by another program); true otherwise,
    // including for (0, 0), which leaves the hotkey without combination.
    bool setNativeShortcut(NativeShortcut shortcut, bool autoRegister = false);

    // Registers or unregisters the combination held. Registering fails, and the hotkey stays
    // unregistered, for a combination that is not valid or that the system refuses. Unregistering
    // always succeeds.
    bool setRegistered(bool registered);
    bool isRegistered() const { return m_registered; }

    // Unregisters and forgets the combination.
    bool resetShortcut();

signals:
    void activated();

private:
    NativeShortcut m_shortcut;
    bool m_registered = false;
};

} // namespace ko::platform

Q_DECLARE_METATYPE(ko::platform::GlobalHotkey::NativeShortcut)
