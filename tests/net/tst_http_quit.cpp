// Quitting while requests are in flight: the client's network threads end on the way out, so
// no TLS work is left running while the process's exit handlers take the TLS library down.
#include "KoHttpClient.h"
#include "RecordingReceiver.h"
#include "StandInServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

namespace {

// Threads of this process that belong to a network manager ("QNetworkAccessManager thread",
// cut to the 15 characters a thread name keeps).
int network_threads()
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith("QNetworkAccess"))
            ++count;
    }
    return count;
}

} // namespace

class TestHttpQuit : public QObject {
    Q_OBJECT

private slots:
    void quitting_ends_the_network_threads();
};

void TestHttpQuit::quitting_ends_the_network_threads()
{
    StandInServer server;
    // The server holds every answer back: the requests are still open at the quit.
    QVERIFY2(server.start(QJsonObject { { "default", QJsonObject { { "delay_ms", 20000 } } } }),
        qPrintable(server.error()));
    qputenv("KO_API_BASE_URL", server.base_url().toEncoded());
    KoHttpClient *client = KoHttpClient::instance();
    RecordingReceiver receiver;
    QVERIFY(client->send_request(7002, nullptr, &receiver));
    QVERIFY(client->send_request(7002, nullptr, &receiver));
    QVERIFY(server.wait_for_requests(2));
    QCOMPARE(network_threads(), 1);

    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();

    // A thread told to end still takes a moment to leave the process's list.
    QTRY_COMPARE(network_threads(), 0);
    QCOMPARE(client->pending_count(), 0);
    // Nobody is answered while the program quits.
    QCOMPARE(receiver.replies.size(), 0);
}

QTEST_GUILESS_MAIN(TestHttpQuit)
#include "tst_http_quit.moc"
