#include "SingleInstanceLock.h"

#include <QCryptographicHash>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ko::platform {

namespace {

// A name that is bound but that nobody accepts on is looked at again this often, this far apart:
// its holder may be between binding and listening, or may just have ended.
constexpr int kLooks = 50;
constexpr unsigned long kPauseMs = 2;

struct AbstractAddress {
    sockaddr_un address {};
    socklen_t size = 0;

    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&address); }
};

bool abstract_address(const QByteArray &name, AbstractAddress *out)
{
    if (name.size() + 1 > int(sizeof(out->address.sun_path)))
        return false;
    out->address.sun_family = AF_UNIX;
    // The leading zero byte puts the name in the abstract namespace; the size given ends it.
    out->address.sun_path[0] = '\0';
    std::memcpy(out->address.sun_path + 1, name.constData(), size_t(name.size()));
    out->size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
    return true;
}

int new_socket()
{
    // Close-on-exec: a program started from here (the helper runtime) must not keep the name
    // after this process has ended.
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

} // namespace

QString SingleInstanceLock::name_for(const QString &identifier, const QString &scope)
{
    QString name = QStringLiteral("%1-%2").arg(identifier).arg(::getuid());
    if (!scope.isEmpty()) {
        name += QLatin1Char('-')
            + QString::fromLatin1(
                QCryptographicHash::hash(scope.toUtf8(), QCryptographicHash::Sha256)
                    .toHex()
                    .left(32));
    }
    return name;
}

SingleInstanceLock::SingleInstanceLock(const QString &identifier, const QString &scope)
    : m_name(name_for(identifier, scope))
{
    take();
}

SingleInstanceLock::~SingleInstanceLock()
{
    m_connections.reset();
    if (m_socket >= 0)
        ::close(m_socket);
}

void SingleInstanceLock::take()
{
    const QByteArray name = m_name.toUtf8();
    AbstractAddress address;
    if (!abstract_address(name, &address)) {
        qWarning(
            "the one-instance name %s is too long; running without the lock", name.constData());
        return;
    }
    int error = 0;
    for (int look = 0; look < kLooks; ++look) {
        const int fd = new_socket();
        if (fd < 0) {
            error = errno;
            break;
        }
        if (::bind(fd, address.get(), address.size) == 0) {
            if (::listen(fd, SOMAXCONN) != 0) {
                error = errno;
                ::close(fd);
                break;
            }
            m_socket = fd;
            m_held = true;
            // Later starts connect to learn who holds the name: their connections are taken
            // and closed unread, so that the queue never fills.
            m_connections = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QObject::connect(m_connections.get(), &QSocketNotifier::activated, [fd] {
                int connection;
                while ((connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0)
                    ::close(connection);
            });
            return;
        }
        error = errno;
        ::close(fd);
        if (error != EADDRINUSE)
            break;

        const int probe = new_socket();
        if (probe < 0) {
            error = errno;
            break;
        }
        if (::connect(probe, address.get(), address.size) == 0) {
            ucred peer {};
            socklen_t size = sizeof(peer);
            const bool known = ::getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
            ::close(probe);
            if (known && peer.uid == ::getuid()) {
                m_other_holder = true;
                return;
            }
            qWarning("the one-instance name %s is held by user %u (process %d); running without "
                     "the lock",
                name.constData(), unsigned(peer.uid), int(peer.pid));
            return;
        }
        error = errno;
        ::close(probe);
        if (error != ECONNREFUSED && error != EAGAIN)
            break;
        QThread::msleep(kPauseMs);
    }
    qWarning("cannot take the one-instance name %s, and no instance of this user answers on it: "
             "%s; running without the lock",
        name.constData(), std::strerror(error));
}

} // namespace ko::platform
