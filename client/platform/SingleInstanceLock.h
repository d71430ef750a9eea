#pragma once

#include <QString>

#include <memory>

class QLockFile;

namespace ko::platform {

// One running instance per user and identifier: a lock file in the user's runtime folder
// (XDG_RUNTIME_DIR), or, when that cannot be written, in the first of the user's cache folder,
// configuration folder and "<identifier>-<uid>" in the temporary folder that can. The file is
// created exclusively, so of two simultaneous starts exactly one holds it; a file left by a
// holder that was killed (named process gone, or no name written yet) is taken over. The lock
// is released when the object goes.
class SingleInstanceLock {
public:
    // Tries to take the lock at once; never waits for another holder.
    explicit SingleInstanceLock(const QString &identifier);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock &) = delete;
    SingleInstanceLock &operator=(const SingleInstanceLock &) = delete;

    // True when this object holds the lock, i.e. no other instance runs.
    bool is_held() const { return m_held; }
    // True only when another live instance holds the lock. A lock that no folder can hold is
    // reported on standard error and does not count as one: the program should run rather
    // than end without a word.
    bool other_holder() const { return m_other_holder; }
    QString file_name() const { return m_file_name; }

private:
    QString m_file_name;
    std::unique_ptr<QLockFile> m_lock;
    bool m_held = false;
    bool m_other_holder = false;
};

} // namespace ko::platform
