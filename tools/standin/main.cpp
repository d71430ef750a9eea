// The stand-in API server: HTTPS on 127.0.0.1 that answers the clients' protobuf requests
// from a scenario file and logs every request, for tests and the demo.
//
//   ko_standin_server [--port N] [--scenario FILE] [--log FILE] [--cert PEM --key PEM]
//                     [--quit-on-eof]
//
// It prints its base URL ("https://127.0.0.1:PORT/api", the value for KO_API_BASE_URL) as
// the first line on standard output once it listens. Port 0 (the default) takes a free port.
// Without --cert/--key it makes a fresh self-signed certificate and keeps it in memory only.
// --quit-on-eof ends the server when its standard input closes, so it never outlives the
// process that started it. SIGINT and SIGTERM end it cleanly.
//
// Scenario file (JSON, read again whenever its content changes; any path is answered):
//
//   { "default":  STEP or [STEP, ...],
//     "commands": { "7002": STEP or [STEP, ...], ... } }
//
// The command is the `cmd` of the request body decoded as a KoRequest. A request whose
// body is empty or no KoRequest, or whose command has no entry, gets "default"; without
// that, an empty 200 answer. A list is played in order per command, its last STEP then repeats.
// STEP is an object with these optional keys:
//   "respond"      KoRespond in protobuf text format, e.g. "err: ERROR_OK errMsg: \"x\""
//   "echo_cmd"     true: the answer's cmd is the request's
//   "body"         a body of text sent as it is, instead of a KoRespond
//   "body_hex"     a body given as hex digits, instead of a KoRespond
//   "status"       HTTP status (200); "reason" its phrase
//   "zlib"         true: compress the body with zlib; sends "Content-Encoding: zlib" and
//                  "Content-unzipLength" with the inflated size
//   "encoding"     the Content-Encoding value to send instead (e.g. "ZLIB"); also alone
//   "gzip"         true: compress the body with the HTTP gzip coding; sends
//                  "Content-Encoding: gzip" (Content-Length is the compressed size)
//   "gzip_flush_after" a number: flush the gzip stream after that many bytes of the body
//   "cut_at_flush" true: send the body only up to that flush, then break off as "cut_after"
//   "unzip_length" a number (or digits in a string) to send instead of the exact size,
//                  "exact" or "omit"
//   "headers"      [["Set-Cookie", "a=b"], ...] further headers, in this order
//   "delay_ms"     wait this long before answering
//   "hold_until"   a command number: keep the answer back until a later request of that
//                  command arrives on another connection; the delay counts from then
//   "close"        true: close the connection without answering (after the delay)
//
// Requests give their body by Content-Length; chunked uploads are refused (501).
//
// Request log (--log): one JSON object per line with "method", "path", "headers" (an array of
// [name, value] in the order received), "body_hex", "request" (the body as a KoRequest in
// text format, or null when it is none) and "cmd" (when it is one).

#include "StandInListener.h"
#include "TlsIdentity.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signal_pipe[2] = { -1, -1 };

void on_signal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signal_pipe[1], &byte, 1);
}

// Turns SIGINT and SIGTERM into an orderly quit of the event loop.
void quit_on_signals(QCoreApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_pipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void quit_on_stdin_eof(QCoreApplication &app)
{
    auto *notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, notifier] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            notifier->setEnabled(false);
            app.quit();
        }
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in API server for tests and demos."));
    parser.addHelpOption();
    const QCommandLineOption port_option(QStringLiteral("port"),
        QStringLiteral("Port to listen on (0: a free one)."), QStringLiteral("N"),
        QStringLiteral("0"));
    const QCommandLineOption scenario_option(QStringLiteral("scenario"),
        QStringLiteral("Scenario file (JSON)."), QStringLiteral("FILE"));
    const QCommandLineOption log_option(
        QStringLiteral("log"), QStringLiteral("Request log (JSON lines)."), QStringLiteral("FILE"));
    const QCommandLineOption cert_option(
        QStringLiteral("cert"), QStringLiteral("PEM certificate."), QStringLiteral("PEM"));
    const QCommandLineOption key_option(
        QStringLiteral("key"), QStringLiteral("PEM private key."), QStringLiteral("PEM"));
    const QCommandLineOption eof_option(
        QStringLiteral("quit-on-eof"), QStringLiteral("Quit when standard input closes."));
    parser.addOptions(
        { port_option, scenario_option, log_option, cert_option, key_option, eof_option });
    parser.process(app);

    bool port_ok = false;
    const uint port = parser.value(port_option).toUInt(&port_ok);
    if (!port_ok || port > 65535) {
        std::fprintf(
            stderr, "stand-in server: bad port %s\n", qPrintable(parser.value(port_option)));
        return 2;
    }
    TlsIdentity identity;
    QString error;
    const bool have_identity = parser.isSet(cert_option) || parser.isSet(key_option)
        ? load_tls_identity(parser.value(cert_option), parser.value(key_option), &identity, &error)
        : make_tls_identity(&identity, &error);
    if (!have_identity) {
        std::fprintf(stderr, "stand-in server: %s\n", qPrintable(error));
        return 1;
    }

    StandInListener listener(identity, parser.value(scenario_option), parser.value(log_option));
    if (!listener.refresh_scenario(&error)) {
        std::fprintf(stderr, "stand-in server: %s\n", qPrintable(error));
        return 1;
    }
    if (!listener.listen(QHostAddress::LocalHost, static_cast<quint16>(port))) {
        std::fprintf(stderr, "stand-in server: cannot listen on port %u: %s\n", port,
            qPrintable(listener.errorString()));
        return 1;
    }
    quit_on_signals(app);
    if (parser.isSet(eof_option))
        quit_on_stdin_eof(app);
    std::printf("https://127.0.0.1:%u/api\n", listener.serverPort());
    std::fflush(stdout);
    return app.exec();
}
