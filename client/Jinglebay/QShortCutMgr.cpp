/*
 * Keeps one hotkey per owner widget in a map, with an on/off switch that the signal bus sets; one
 * mutex guards both. Shortcuts are set by owner and carry the switch state with them. Alongside
 * this, it names key codes from a table built once, and turns Qt modifier sets into the masks that
 * shortcut_text reads back: Alt 1, Ctrl 2, Shift 4.
 */
#include "QShortCutMgr.h"

#include "QAnchorSigBus.h"

#include <QMutexLocker>
#include <QWidget>

#include <utility>

namespace {

QMap<int, QString> make_key_names()
{
    QMap<int, QString> names;
    // Codes 112 to 135 are named F1 to F24.
    for (int i = 1; i <= 24; ++i)
        names.insert(111 + i, QStringLiteral("F%1").arg(i));
    for (int i = 0; i <= 9; ++i) {
        // Digits get two codes: 48 to 57 for the main row and 96 to 105, named with "num", for the
        // numeric pad.
        names.insert(48 + i, QStringLiteral("%1").arg(i));
        names.insert(96 + i, QStringLiteral("num %1").arg(i));
    }
    for (int key = 'A'; key <= 'Z'; ++key)
        names.insert(key, QString(QChar(key)));
    const std::pair<int, const char *> named[] = {
        { 106, "num *" },
        { 107, "num +" },
        { 109, "num -" },
        { 110, "num ." },
        { 111, "num /" },
        { 144, "num lock" },
        { 186, ";" },
        { 187, "=" },
        { 188, "," },
        { 189, "-" },
        { 190, "." },
        { 191, "/" },
        { 192, "`" },
        { 219, "[" },
        { 220, "\\" },
        { 221, "]" },
        { 222, "'" },
        { 37, "←" },
        { 38, "↑" },
        { 39, "→" },
        { 40, "↓" },
        { 1, "m left" },
        { 2, "m right" },
        { 8, "Backspace" },
        { 9, "Tab" },
        { 13, "回车" },
        { 16, "Shift" },
        { 17, "Ctrl" },
        { 18, "Alt" },
        { 20, "Cap" },
        { 27, "Esc" },
        { 32, "空格" },
        { 33, "PageUp" },
        { 34, "PageDown" },
        { 35, "End" },
        { 36, "Home" },
        { 45, "Insert" },
        { 46, "Delete" },
    };
    for (const auto &[key, name] : named)
        names.insert(key, QString::fromUtf8(name));
    return names;
}

// Built on first use; a function-local static is initialised once even across threads.
const QMap<int, QString> &key_names()
{
    static const QMap<int, QString> names = make_key_names();
    return names;
}

} // namespace

void QShortCutMgr::init_key_names()
{
    key_names();
}

QShortCutMgr *QShortCutMgr::instance()
{
    // The key table is built before the manager exists, so later lookups only read it.
    static QShortCutMgr *const manager = [] {
        init_key_names();
        return new QShortCutMgr;
    }();
    return manager;
}

QShortCutMgr::QShortCutMgr()
{
    connect(QAnchorSigBus::instance(), SIGNAL(shortcut_enable_sig(bool)), this,
        SLOT(shortcut_enabled(bool)));
}

QShortCutMgr::Hotkey *QShortCutMgr::add_hotkey(QWidget *owner)
{
    if (!owner)
        return nullptr;
    auto *hotkey = new Hotkey(owner);
    QMutexLocker locker(&m_lock);
    // An earlier hotkey of the owner would otherwise stay registered, out of the switch's reach.
    delete m_hotkeys.value(owner).data();
    m_hotkeys.insert(owner, hotkey);
    return hotkey;
}

bool QShortCutMgr::set_shortcut(QWidget *owner, int modifier, int key)
{
    QMutexLocker locker(&m_lock);
    Hotkey *hotkey = m_hotkeys.value(owner);
    // An owner never given a hotkey through add_hotkey gets false, and nothing is set.
    if (!hotkey)
        return false;
    // Passes the current switch state along with the shortcut; NativeShortcut takes the key before
    // the modifier.
    return hotkey->setNativeShortcut(Hotkey::NativeShortcut(key, modifier), m_enabled);
}

void QShortCutMgr::remove_hotkey(QWidget *owner)
{
    QMutexLocker locker(&m_lock);
    const QPointer<Hotkey> hotkey = m_hotkeys.take(owner);
    // A hotkey already destroyed reads as null through its QPointer and is only dropped from the
    // map.
    if (!hotkey)
        return;
    hotkey->resetShortcut();
    delete hotkey.data();
}

void QShortCutMgr::shortcut_enabled(bool b)
{
    QMutexLocker locker(&m_lock);
    // Kept for set_shortcut calls that come later.
    m_enabled = b;
    for (const QPointer<Hotkey> &hotkey : qAsConst(m_hotkeys)) {
        if (hotkey)
            hotkey->setRegistered(b);
    }
}

int QShortCutMgr::to_windows_modifiers(Qt::KeyboardModifiers modifiers)
{
    const std::pair<Qt::KeyboardModifiers, int> sets[] = {
        { Qt::ControlModifier, 2 },
        { Qt::ShiftModifier, 4 },
        { Qt::AltModifier, 1 },
        { Qt::ShiftModifier | Qt::ControlModifier, 6 },
        { Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier, 7 },
        { Qt::ShiftModifier | Qt::AltModifier, 5 },
        { Qt::ControlModifier | Qt::AltModifier, 3 },
    };
    for (const auto &[set, mask] : sets) {
        // Sets must match exactly: Ctrl+Shift gives 6, while any extra modifier, such as Meta or
        // Keypad, gives 0.
        if (modifiers == set)
            return mask;
    }
    return 0;
}

QString QShortCutMgr::shortcut_text(int modifier, int key)
{
    static const char *const prefixes[]
        = { "", "Alt", "Ctrl", "Ctrl+Alt", "Shift", "Shift+Alt", "Ctrl+Shift", "Ctrl+Shift+Alt" };
    // Example: modifier 6 with key 65 gives Ctrl+Shift and +A, shown as Ctrl+Shift+A. Modifier 0
    // with key 112 gives just F1.
    const QString prefix
        = modifier >= 0 && modifier <= 7 ? QString::fromLatin1(prefixes[modifier]) : QString();

    // Key 0 is no key; a code without name shows as the character of that code.
    QString key_part;
    // A modifier key given as the key adds nothing: modifier 2 with key 17 shows as Ctrl alone.
    if (key > 0 && !is_modifier_key(key)) {
        key_part = key_name(key);
        // Codes above 0xFFFF do not fit one QChar and show no key.
        if (key_part.isEmpty() && key <= 0xFFFF)
            key_part = QString(QChar(key));
        if (!key_part.isEmpty() && modifier != 0)
            key_part.prepend(QLatin1Char('+'));
    }
    return prefix.isEmpty() ? key_part : prefix + key_part;
}

QString QShortCutMgr::key_name(int key)
{
    return key_names().value(key);
}

bool QShortCutMgr::is_modifier_key(int key)
{
    // These are the codes that the key table names Shift, Ctrl and Alt.
    return key == 16 || key == 17 || key == 18;
}
