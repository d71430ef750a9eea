#pragma once

#include <QString>

#include <memory>

class QSocketNotifier;

namespace ko::platform {

// One running instance per user and identifier, whatever the environment: a Unix socket bound to
// a name in Linux's abstract socket namespace, "<identifier>-<uid>", or, for a scope of its own,
// "<identifier>-<uid>-<digest of the scope>". No file or folder is involved, so neither an
// environment variable nor a folder that is full, read-only or taken by another user moves or
// blocks it; the kernel frees the name when its holder ends, also when it is killed. Of two
// simultaneous starts exactly one binds the name.
//
// A name that is bound already counts as another instance only when the process listening on it
// runs as this user (the peer's credentials of a connection to it, which the holder accepts and
// closes at once, reading nothing): a name that another user took, or that nobody listens on, is
// reported on standard error and does not stop the program. Processes in another network
// namespace (a sandbox with a network of its own) do not see the name.
class SingleInstanceLock {
public:
    // Tries to take the lock at once; never waits for another holder.
    explicit SingleInstanceLock(const QString &identifier, const QString &scope = QString());
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock &) = delete;
    SingleInstanceLock &operator=(const SingleInstanceLock &) = delete;

    // True when this object holds the lock, i.e. no other instance runs.
    bool is_held() const { return m_held; }
    // True only when another live instance of this user holds the lock. A lock that cannot be
    // taken for another reason is reported on standard error and does not count as one: the
    // program should run rather than end without a word.
    bool other_holder() const { return m_other_holder; }
    // The name in the abstract namespace, without its leading zero byte (/proc/net/unix shows it
    // after "@").
    QString name() const { return m_name; }
    static QString name_for(const QString &identifier, const QString &scope = QString());

private:
    void take();

    QString m_name;
    int m_socket = -1;
    std::unique_ptr<QSocketNotifier> m_connections;
    bool m_held = false;
    bool m_other_holder = false;
};

} // namespace ko::platform
