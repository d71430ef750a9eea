#pragma once

#include "GlobalHotkey.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

// The process-wide hotkey service: one system-wide hotkey per button that can carry a shortcut,
// all registered or unregistered together when the user switches shortcuts on or off. A shortcut
// is the pair (modifier, key): the Windows modifier mask (Alt 1, Ctrl 2, Shift 4 and their sums)
// and the Windows virtual-key code; (0, 0) is none. The pairs themselves are stored by the
// buttons' owners, not here.
//
// Also the shortcut vocabulary of every window that shows or captures a shortcut: modifier masks,
// key names and the display text of a pair.
class QShortCutMgr : public QObject {
    Q_OBJECT

public:
    using Hotkey = ko::platform::GlobalHotkey;

    // Created without parent on the first call, from the GUI thread; never destroyed.
    static QShortCutMgr *instance();

    // A hotkey for the owner, a Qt child of it, replacing (and deleting) the owner's earlier one;
    // null for a null owner. The caller connects its activated() to the owner's click().
    Hotkey *add_hotkey(QWidget *owner);
    // Gives the owner's hotkey the pair, registered at once while shortcuts are on and only kept
    // while they are off. False for an owner without hotkey, or when registering failed.
    bool set_shortcut(QWidget *owner, int modifier, int key);
    // Unregisters and deletes the owner's hotkey; owners call it from their destructors.
    void remove_hotkey(QWidget *owner);

    // The Windows mask of a set of keyboard modifiers: Ctrl, Shift, Alt and their combinations;
    // 0 for the empty set and for any set that also holds another modifier (Meta, keypad).
    static int to_windows_modifiers(Qt::KeyboardModifiers modifiers);
    // Display text of a pair: "Ctrl+A", "Ctrl" for the Ctrl key with Ctrl, "" for (0, 0).
    static QString shortcut_text(int modifier, int key);
    // The display name of a virtual-key code; empty for a code without name.
    static QString key_name(int key);
    // True for the Shift, Ctrl and Alt keys (16, 17, 18).
    static bool is_modifier_key(int key);
    // Fills the key-name table; once, whichever of the operations above comes first.
    static void init_key_names();

private slots:
    void shortcut_enabled(bool b);

private:
    QShortCutMgr();

    // Guarded pointers: an owner deleted without remove_hotkey takes its hotkey along, and the
    // entry must not outlive it.
    QMap<QWidget *, QPointer<Hotkey>> m_hotkeys;
    QMutex m_lock;
    bool m_enabled = false;
};
