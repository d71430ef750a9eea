// Every way an exchange can go wrong, and what the asking receiver then gets.
#include "KoHttpClient.h"
#include "RecordingReceiver.h"
#include "StandInServer.h"
#include "TestWaits.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

namespace {

// The errmsg the client puts on every failed answer, compared as it stands.
const QString kFailureText = QStringLiteral("网络请求失败");
// Long enough that the zlib ratio check and the parse both matter.
const QString kMenuText = QStringLiteral(
    "err: ERROR_OK errMsg: \"ok\" anchor_menu { classes { name: \"常用音效\" effects { name: "
    "\"掌声\" md5: \"0123456789abcdef0123456789abcdef\" class_name: \"常用音效\" } } }");

// A reply the network layer could hand over but loopback cannot provoke.
class FakeReply : public QNetworkReply {
public:
    // The error is set and the reply marked finished before it is handed over, so the client sees
    // a finished reply that already carries the given error.
    FakeReply(const QNetworkRequest &request, NetworkError code, const QByteArray &body)
        : m_body(body)
    {
        setRequest(request);
        setError(code, QStringLiteral("fake"));
        setOpenMode(QIODevice::ReadOnly);
        setFinished(true);
    }
    // Nothing is in flight, so there is nothing to cancel.
    void abort() override { }
    // Adds the QIODevice buffer to the unread body, as QIODevice subclasses do.
    qint64 bytesAvailable() const override { return m_body.size() + QIODevice::bytesAvailable(); }

protected:
    // Takes bytes from the front of the body; once it is empty, each read returns 0.
    qint64 readData(char *data, qint64 size) override
    {
        const qint64 n = qMin<qint64>(size, m_body.size());
        memcpy(data, m_body.constData(), static_cast<size_t>(n));
        m_body.remove(0, static_cast<int>(n));
        return n;
    }

private:
    QByteArray m_body;
};

} // namespace

class TestHttpFailures : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void outcome_data();
    void outcome();
    void unprovokable_errors_data();
    void unprovokable_errors();

private:
    KoHttpClient *m_client = nullptr;
    StandInServer m_server;
};

void TestHttpFailures::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    // The default request timeout of 30000 ms checked here is what cleanup restores after each
    // row.
    qputenv("KO_API_BASE_URL", m_server.base_url().toEncoded());
    m_client = KoHttpClient::instance();
    QCOMPARE(m_client->request_timeout(), 30000);
}

void TestHttpFailures::cleanupTestCase()
{
    QVERIFY2(m_server.stop(), qPrintable(m_server.error()));
}

void TestHttpFailures::cleanup()
{
    // A row may have lowered the timeout or stopped the server. Replies can go away only after the
    // event loop runs, hence QTRY.
    m_client->set_request_timeout(30000);
    if (!m_server.is_running())
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    QCOMPARE(m_client->pending_count(), 0);
    auto *manager = m_client->findChild<QNetworkAccessManager *>();
    QTRY_VERIFY(manager->findChildren<QNetworkReply *>().isEmpty());
}

void TestHttpFailures::outcome_data()
{
    // The step is one server scenario. An empty step stops the server instead, which closes the
    // port.
    QTest::addColumn<QJsonObject>("step"); // empty: the server is stopped (port closed)
    QTest::addColumn<int>("timeout_ms");
    QTest::addColumn<int>("err");
    QTest::addColumn<QString>("errmsg");
    QTest::addColumn<int>("classes"); // classes of the menu delivered

    const QJsonObject menu { { "respond", kMenuText } };
    // Copies the base step and lays the extra keys over it: with(menu, {status: 500}) keeps
    // respond and adds status.
    auto with = [](QJsonObject step, const QJsonObject &more) {
        for (auto it = more.begin(); it != more.end(); ++it)
            step.insert(it.key(), it.value());
        return step;
    };
    const int failed = kodata::EFFECT_ERR_CLIENT_CONNECT_ERROR;

    // An err of 1 and errmsg "ok" mean the body parsed as kMenuText.
    QTest::newRow("plain answer") << menu << 30000 << 1 << "ok" << 1;
    QTest::newRow("closed port") << QJsonObject() << 30000 << failed << kFailureText << 0;
    // HTTP statuses are not looked at.
    QTest::newRow("404 empty body")
        << QJsonObject { { "status", 404 }, { "body", "" } } << 30000 << 0 << "" << 0;
    QTest::newRow("500 with an answer")
        << with(menu, { { "status", 500 } }) << 30000 << 1 << "ok" << 1;
    // A body that does not parse gives the failure answer, whatever the status.
    QTest::newRow("html body") << QJsonObject { { "status", 502 }, { "body", "<html>bad</html>" } }
                               << 30000 << failed << kFailureText << 0;
    // A transfer that broke off is no answer, whatever its first bytes would parse to.
    QTest::newRow("closed without answer")
        << QJsonObject { { "close", true } } << 30000 << failed << kFailureText << 0;
    const QJsonObject whole_menu { { "respond", "cmd: CMD_ANCHOR_GET_MENU " + kMenuText } };
    // cut_after ends the transfer after that many bytes of the body. The answer fails even when
    // those bytes would parse.
    QTest::newRow("reset after cmd and err")
        << with(whole_menu, { { "cut_after", 5 } }) << 30000 << failed << kFailureText << 0;
    QTest::newRow("reset after cmd and err, status 500")
        << with(whole_menu, { { "cut_after", 5 }, { "status", 500 } }) << 30000 << failed
        << kFailureText << 0;
    QTest::newRow("reset before the body")
        << with(whole_menu, { { "cut_after", 0 } }) << 30000 << failed << kFailureText << 0;
    QTest::newRow("reset inside the menu")
        << with(whole_menu, { { "cut_after", 40 } }) << 30000 << failed << kFailureText << 0;
    QTest::newRow("zlib reset inside the body")
        << with(whole_menu, { { "zlib", true }, { "cut_after", 20 } }) << 30000 << failed
        << kFailureText << 0;
    QTest::newRow("500 empty body")
        << QJsonObject { { "status", 500 }, { "body", "" } } << 30000 << 0 << "" << 0;
    // unzip_length is the length announced for the inflated body. An exact or larger value
    // inflates; a smaller one, none, an upper-case encoding name, or a value over the ratio limit
    // fails.
    QTest::newRow("zlib exact length")
        << with(menu, { { "zlib", true } }) << 30000 << 1 << "ok" << 1;
    QTest::newRow("zlib larger length")
        << with(menu, { { "zlib", true }, { "unzip_length", 5000 } }) << 30000 << 1 << "ok" << 1;
    // Inflation fails: the compressed bytes are parsed as they came, and do not parse.
    QTest::newRow("zlib smaller length") << with(menu, { { "zlib", true }, { "unzip_length", 10 } })
                                         << 30000 << failed << kFailureText << 0;
    QTest::newRow("zlib without length")
        << with(menu, { { "zlib", true }, { "unzip_length", "omit" } }) << 30000 << failed
        << kFailureText << 0;
    QTest::newRow("ZLIB spelling") << with(menu, { { "zlib", true }, { "encoding", "ZLIB" } })
                                   << 30000 << failed << kFailureText << 0;
    QTest::newRow("length beyond zlib's ratio")
        << with(menu, { { "zlib", true }, { "unzip_length", 2000000 } }) << 30000 << failed
        << kFailureText << 0;
    QTest::newRow("absurd length")
        << with(menu, { { "zlib", true }, { "unzip_length", "18446744073709551615" } }) << 30000
        << failed << kFailureText << 0;
    // The server waits 20000 ms while the client gives up after 300 ms.
    QTest::newRow("no answer in time")
        << with(menu, { { "delay_ms", 20000 } }) << 300 << failed << kFailureText << 0;
}

void TestHttpFailures::outcome()
{
    QFETCH(QJsonObject, step);
    QFETCH(int, timeout_ms);
    QFETCH(int, err);
    QFETCH(QString, errmsg);
    QFETCH(int, classes);

    if (step.isEmpty())
        QVERIFY(m_server.stop());
    else
        QVERIFY(m_server.set_scenario(QJsonObject { { "default", step } }));
    m_client->set_request_timeout(timeout_ms);

    RecordingReceiver receiver;
    kodata::KoAnchorEffectMenu menu;
    // send_request returns true once the request is sent. The answer comes later, through the
    // receiver.
    QVERIFY(m_client->send_request(kodata::CMD_ANCHOR_GET_MENU, &menu, &receiver));
    QVERIFY(receiver.wait_for(1));
    // The wait after the first answer catches a second delivery for the same request.
    QTest::qWait(kotest::in_process_negative_ms); // a second delivery would show here
    QCOMPARE(receiver.replies.size(), 1);
    const kodata::KoRespond &reply = receiver.replies.first();
    QCOMPARE(static_cast<int>(reply.err()), err);
    QCOMPARE(QString::fromStdString(reply.errmsg()), errmsg);
    QCOMPARE(reply.anchor_menu().classes_size(), classes);
    // A failed answer carries CMD_UNKNOW, not the command that was sent.
    if (err == kodata::EFFECT_ERR_CLIENT_CONNECT_ERROR)
        QCOMPARE(reply.cmd(), kodata::CMD_UNKNOW);
    if (classes)
        QCOMPARE(reply.anchor_menu().classes(0).effects(0).name(), std::string("掌声"));
}

void TestHttpFailures::unprovokable_errors_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("accept");
    QTest::addColumn<int>("err");

    const int failed = kodata::EFFECT_ERR_CLIENT_CONNECT_ERROR;
    QTest::newRow("unknown network error")
        << int(QNetworkReply::UnknownNetworkError) << QByteArray("application/protobuf") << failed;
    QTest::newRow("unknown server error")
        << int(QNetworkReply::UnknownServerError) << QByteArray("application/protobuf") << failed;
    QTest::newRow("timeout") << int(QNetworkReply::TimeoutError)
                             << QByteArray("application/protobuf") << failed;
    // An exchange that broke off in the network is no answer, though its body here would
    // parse as a good one.
    QTest::newRow("host not found")
        << int(QNetworkReply::HostNotFoundError) << QByteArray("application/protobuf") << failed;
    QTest::newRow("operation cancelled") << int(QNetworkReply::OperationCanceledError)
                                         << QByteArray("application/protobuf") << failed;
    QTest::newRow("TLS handshake failed") << int(QNetworkReply::SslHandshakeFailedError)
                                          << QByteArray("application/protobuf") << failed;
    QTest::newRow("remote host closed") << int(QNetworkReply::RemoteHostClosedError)
                                        << QByteArray("application/protobuf") << failed;
    QTest::newRow("protocol failure")
        << int(QNetworkReply::ProtocolFailure) << QByteArray("application/protobuf") << failed;
    QTest::newRow("proxy error") << int(QNetworkReply::ProxyConnectionClosedError)
                                 << QByteArray("application/protobuf") << failed;
    // The JSON branch is never taken by this client's own requests; it fails the request.
    QTest::newRow("json accepted")
        << int(QNetworkReply::NoError) << QByteArray("application/json") << failed;
}

// The server holds the real answer back, a fake reply with the real request's serial is handed
// straight to reply_finish, and then the real reply is aborted to show that its end reaches
// nobody.
void TestHttpFailures::unprovokable_errors()
{
    QFETCH(int, code);
    QFETCH(QByteArray, accept);
    QFETCH(int, err);

    // A real request keeps its item filed while the server holds its answer back; the fake
    // reply carries its serial and finishes first.
    QVERIFY(m_server.set_scenario(
        QJsonObject { { "default", QJsonObject { { "delay_ms", 20000 } } } }));
    // Clears earlier requests so that first() below is this request.
    m_server.take_requests();
    RecordingReceiver receiver;
    QVERIFY(m_client->send_request(7002, nullptr, &receiver));
    QVERIFY(m_server.wait_for_requests(1));
    const QByteArray serial
        = StandInServer::header(m_server.take_requests().first(), "Serial-Num").toUtf8();

    QNetworkRequest request;
    request.setRawHeader("Accept", accept);
    request.setRawHeader("Serial-Num", serial);
    kodata::KoRespond ok;
    ok.set_err(kodata::ERROR_OK);
    QPointer<FakeReply> fake
        = new FakeReply(request, static_cast<QNetworkReply::NetworkError>(code),
            QByteArray::fromStdString(ok.SerializeAsString()));
    // Called by name on the same thread, so reply_finish has run before the next line counts the
    // replies.
    QVERIFY(
        QMetaObject::invokeMethod(m_client, "reply_finish", Q_ARG(QNetworkReply *, fake.data())));
    QCOMPARE(receiver.replies.size(), 1);
    QCOMPARE(static_cast<int>(receiver.replies.first().err()), err);
    // Only failed answers are checked for the failure text.
    if (err != 1)
        QCOMPARE(QString::fromStdString(receiver.replies.first().errmsg()), kFailureText);

    // The real reply, ended now, reaches nobody; the client released both.
    auto *manager = m_client->findChild<QNetworkAccessManager *>();
    const QList<QNetworkReply *> real = manager->findChildren<QNetworkReply *>();
    // The fake reply has no parent, so the manager's only child reply is the real one.
    QCOMPARE(real.size(), 1);
    real.first()->abort();
    // The client deleted the fake reply after handling it, which nulls the QPointer.
    QTRY_VERIFY(fake.isNull());
    QTRY_VERIFY(manager->findChildren<QNetworkReply *>().isEmpty());
    // Aborting the real reply delivers nothing further to the receiver.
    QCOMPARE(receiver.replies.size(), 1);
}

QTEST_GUILESS_MAIN(TestHttpFailures)
#include "tst_http_failures.moc"
