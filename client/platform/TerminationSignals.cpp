#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ko::platform {

namespace {

constexpr int kSignals[] = { SIGTERM, SIGINT, SIGHUP };

// [0] is written by the handler, [1] read by the event loop.
int g_pipe[2] = { -1, -1 };
volatile std::sig_atomic_t g_pending = 0;
// Set on the GUI thread once the loop took the signal in.
int g_received = 0;

extern "C" void on_termination_signal(int signal_number)
{
    if (g_pending) {
        // The loop has not come round to the first one: give up waiting for it.
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
        return;
    }
    g_pending = 1;
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal_number);
    (void)!::write(g_pipe[0], &number, 1);
    errno = saved;
}

} // namespace

void quit_on_termination_signals(QCoreApplication *app)
{
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    if (g_pipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) {
        std::perror("cannot watch for termination signals");
        return;
    }
    // The handler must never block, whatever the loop does.
    ::fcntl(g_pipe[0], F_SETFL, ::fcntl(g_pipe[0], F_GETFL) | O_NONBLOCK);

    auto *notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [notifier] {
        unsigned char number = 0;
        if (::read(g_pipe[1], &number, 1) != 1)
            return;
        notifier->setEnabled(false);
        g_received = number;
        QCoreApplication::exit(128 + number);
    });

    struct sigaction action { };
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal_number : kSignals)
        ::sigaction(signal_number, &action, nullptr);
}

int termination_signal()
{
    return g_received;
}

} // namespace ko::platform
