#pragma once

#include "HotkeyBackend.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace ko::platform {

// A backend for tests: keeps grabs in memory, writes each grab and ungrab to a journal, refuses
// the combinations it is told to, and presses a combination on request. Put it in place with
// setHotkeyBackend before any hotkey registers (FakeHotkeyBackend::Scope does both ends).
class FakeHotkeyBackend final : public HotkeyBackend {
public:
    bool grab(Shortcut shortcut) override;
    void ungrab(Shortcut shortcut) override;

    // Whether the combination is grabbed now.
    bool isGrabbed(Shortcut shortcut) const { return m_grabbed.contains(key(shortcut)); }
    int grabbedCount() const { return m_grabbed.size(); }
    // Every grab and ungrab so far, in order, as "grab 2+65" and "ungrab 2+65" (modifier+key).
    QStringList journal() const { return m_journal; }
    void clearJournal() { m_journal.clear(); }

    // Refuses the combination from now on, as another program holding it would; a refused grab
    // leaves no journal entry.
    void refuse(Shortcut shortcut) { m_refused.insert(key(shortcut)); }
    void accept(Shortcut shortcut) { m_refused.remove(key(shortcut)); }

    // Presses a grabbed combination: its holders emit activated(). False, and nothing happens,
    // when the combination is not grabbed (the system would not report it to us).
    bool press(Shortcut shortcut);

    static QString entry(const char *action, Shortcut shortcut);

    // Puts a fake backend in place for its lifetime.
    class Scope;

private:
    static quint64 key(Shortcut shortcut)
    {
        return (quint64(quint32(shortcut.modifier)) << 32) | quint32(shortcut.key);
    }

    QSet<quint64> m_grabbed;
    QSet<quint64> m_refused;
    QStringList m_journal;
};

class FakeHotkeyBackend::Scope {
public:
    Scope() { setHotkeyBackend(&m_backend); }
    ~Scope() { setHotkeyBackend(nullptr); }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

    FakeHotkeyBackend &backend() { return m_backend; }
    FakeHotkeyBackend *operator->() { return &m_backend; }

private:
    FakeHotkeyBackend m_backend;
};

} // namespace ko::platform
