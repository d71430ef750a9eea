// The seam for the other program's client: a policy chosen before the client exists decides
// routes, User-Agent and failure text, and sees every reply the server answered.
#include "KoHttpClient.h"
#include "RecordingReceiver.h"
#include "StandInServer.h"

#include <QNetworkReply>
#include <QThread>

#include <atomic>

namespace {

class TestPolicy final : public KoClientPolicy {
public:
    bool prepare(int command, const google::protobuf::Message *, kodata::KoRequest *,
        Route *route) const override
    {
        // Command 1 is routed to /v1/one and every other command gets an empty path; the routing
        // test below sees these arrive as /api/v1/one and /api, so the route is added to the
        // client's base path.
        route->path = command == 1 ? QStringLiteral("/v1/one") : QString();
        // Returning false refuses the command. Command 2 checks that send_request then returns
        // false, and command 3 checks that the refusal is logged only once.
        return command != 2 && command != 3;
    }
    // Checked against the User-Agent header of every request the server records.
    QString user_agent() const override { return QStringLiteral("a/b/c"); }
    // Replaces the client's failure text in the reply a receiver gets when the server cannot be
    // reached.
    QString failure_text() const override { return QStringLiteral("后台维护中，请稍后"); }
    void attach(KoHttpClient *client, QNetworkAccessManager *manager) override
    {
        // Set only when both pointers are non-null; initTestCase checks it right after the client
        // is first created.
        attached = client && manager;
    }
    void reply_arrived(QNetworkReply *reply) override
    {
        // Called before the client reads the body.
        arrived << reply->bytesAvailable();
    }

    bool attached = false;
    // Bytes available on each reply at the hook, one entry per call, so its size counts the
    // answered replies.
    QList<qint64> arrived;
};

// Global because a Qt message handler is a plain function with no object to write to.
QStringList captured_warnings;

// Keeps only warnings and does not pass anything on, so while it is installed no other message is
// shown.
void capture_warnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg)
        captured_warnings << text;
}

} // namespace

class TestHttpPolicy : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void routes_and_names_come_from_the_policy();
    void failures_use_its_text_and_skip_its_reply_hook();
    void refused_command_is_logged_once();
    void send_off_the_gui_thread_is_refused();

private:
    // Not owned: the unique_ptr is moved into use_policy, so this raw copy is taken before the
    // move.
    TestPolicy *m_policy = nullptr;
    StandInServer m_server;
};

void TestHttpPolicy::initTestCase()
{
    QVERIFY2(m_server.start(
                 QJsonObject { { "default", QJsonObject { { "respond", "err: ERROR_OK" } } } }),
        qPrintable(m_server.error()));
    qputenv("KO_API_BASE_URL", m_server.base_url().toEncoded());
    auto policy = std::make_unique<TestPolicy>();
    m_policy = policy.get();
    QVERIFY(KoHttpClient::use_policy(std::move(policy)));
    QVERIFY(KoHttpClient::instance());
    // Only reachable if use_policy came before instance().
    QVERIFY(m_policy->attached);
    // Too late once the client exists.
    QVERIFY(!KoHttpClient::use_policy(std::make_unique<TestPolicy>()));
}

void TestHttpPolicy::cleanupTestCase()
{
    QVERIFY2(m_server.stop(), qPrintable(m_server.error()));
}

void TestHttpPolicy::routes_and_names_come_from_the_policy()
{
    RecordingReceiver receiver;
    KoHttpClient *client = KoHttpClient::instance();
    // Refused by prepare, so nothing is filed or sent and only two replies are awaited below.
    QVERIFY(!client->send_request(2, nullptr, &receiver));
    QVERIFY(client->send_request(1, nullptr, &receiver));
    // Gets an empty route and so reaches the server at the bare /api path.
    QVERIFY(client->send_request(6000, nullptr, &receiver));
    QVERIFY(receiver.wait_for(2));
    QCOMPARE(receiver.replies.at(0).err(), kodata::ERROR_OK);
    // Two entries: the hook ran once for each reply the server answered, never for the refused
    // command.
    QCOMPARE(m_policy->arrived.size(), 2);
    QVERIFY(m_policy->arrived.first() > 0);

    QStringList paths;
    for (const QJsonObject &request : m_server.take_requests()) {
        paths << request.value("path").toString();
        QCOMPARE(StandInServer::header(request, "User-Agent"), QStringLiteral("a/b/c"));
    }
    // Sorted because the order in which the two requests reach the server is not fixed.
    paths.sort();
    QCOMPARE(paths, QStringList({ "/api", "/api/v1/one" }));
}

void TestHttpPolicy::failures_use_its_text_and_skip_its_reply_hook()
{
    m_policy->arrived.clear();
    // With the server stopped, the request fails to connect.
    QVERIFY(m_server.stop());
    RecordingReceiver receiver;
    QVERIFY(KoHttpClient::instance()->send_request(1, nullptr, &receiver));
    QVERIFY(receiver.wait_for(1));
    // Restarted before the checks, so that later tests still find a server if a check below fails
    // and returns early.
    QVERIFY(m_server.start());
    QCOMPARE(static_cast<int>(receiver.replies.first().err()),
        static_cast<int>(kodata::EFFECT_ERR_CLIENT_CONNECT_ERROR));
    QCOMPARE(QString::fromStdString(receiver.replies.first().errmsg()),
        QStringLiteral("后台维护中，请稍后"));
    // A failed connection never reaches the reply hook.
    QVERIFY(m_policy->arrived.isEmpty());
}

void TestHttpPolicy::refused_command_is_logged_once()
{
    captured_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(capture_warnings);
    RecordingReceiver receiver;
    const bool first = KoHttpClient::instance()->send_request(3, nullptr, &receiver);
    const bool second = KoHttpClient::instance()->send_request(3, nullptr, &receiver);
    // The old handler is put back before the checks, so failure messages are shown as usual.
    qInstallMessageHandler(previous);
    QVERIFY(!first && !second);
    // Two refusals of the same command give one warning.
    QCOMPARE(captured_warnings.size(), 1);
    // The trailing space keeps a warning about, say, command 30 from matching.
    QVERIFY2(captured_warnings.first().contains(QLatin1String("command 3 ")),
        qPrintable(captured_warnings.first()));
    QCOMPARE(KoHttpClient::instance()->pending_count(), 0);
}

void TestHttpPolicy::send_off_the_gui_thread_is_refused()
{
    // Drains the log so that the final count sees only the GUI thread's request.
    m_server.take_requests();
    captured_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(capture_warnings);
    // Starts true so that a worker that never assigned it fails the check; atomic because the
    // worker writes it and this thread reads it.
    std::atomic<bool> sent { true };
    QThread *worker = QThread::create(
        [&sent] { sent = KoHttpClient::instance()->send_request(6003, nullptr, nullptr); });
    worker->start();
    QVERIFY(worker->wait(10000));
    // Deleted only after wait has returned true.
    delete worker;
    qInstallMessageHandler(previous);
    QVERIFY(!sent);
    // One warning, naming the command sent off the GUI thread.
    QCOMPARE(captured_warnings.size(), 1);
    QVERIFY2(captured_warnings.first().contains(QLatin1String("6003")),
        qPrintable(captured_warnings.first()));
    // The refused request was never filed.
    QCOMPARE(KoHttpClient::instance()->pending_count(), 0);

    // The GUI thread still sends.
    RecordingReceiver receiver;
    QVERIFY(KoHttpClient::instance()->send_request(1, nullptr, &receiver));
    QVERIFY(receiver.wait_for(1));
    QCOMPARE(m_server.take_requests().size(), 1);
}

QTEST_GUILESS_MAIN(TestHttpPolicy)
#include "tst_http_policy.moc"
