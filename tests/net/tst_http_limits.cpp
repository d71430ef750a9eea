// A reply body beyond the client's size limit is cut off and fails the request, however it
// would have parsed; one at the limit is read as usual.
#include "KoHttpClient.h"
#include "RecordingReceiver.h"
#include "StandInServer.h"
#include "TestWaits.h"

namespace {

const QString kFailureText = QStringLiteral("网络请求失败");

QByteArray answer_bytes()
{
    kodata::KoRespond respond;
    respond.set_err(kodata::ERROR_OK);
    respond.set_errmsg(std::string(3000, 'k'));
    return QByteArray::fromStdString(respond.SerializeAsString());
}

} // namespace

class TestHttpLimits : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void oversized_reply_fails_data();
    void oversized_reply_fails();

private:
    KoHttpClient *m_client = nullptr;
    StandInServer m_server;
};

void TestHttpLimits::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    qputenv("KO_API_BASE_URL", m_server.base_url().toEncoded());
    m_client = KoHttpClient::instance();
    QCOMPARE(m_client->reply_size_limit(), 64ll * 1024 * 1024);
}

void TestHttpLimits::cleanupTestCase()
{
    QVERIFY2(m_server.stop(), qPrintable(m_server.error()));
}

void TestHttpLimits::oversized_reply_fails_data()
{
    QTest::addColumn<QJsonObject>("step");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<int>("err");

    const QByteArray answer = answer_bytes();
    const QJsonObject exact { { "body_hex", QString::fromLatin1(answer.toHex()) } };
    const int failed = kodata::EFFECT_ERR_CLIENT_CONNECT_ERROR;
    QTest::newRow("at the limit") << exact << qint64(answer.size()) << int(kodata::ERROR_OK);
    QTest::newRow("one byte over") << exact << qint64(answer.size() - 1) << failed;
    // Several reads' worth beyond the limit: cut off on the way, not read whole.
    QTest::newRow("far over") << QJsonObject {
        { "body", QString(4 * 1024 * 1024, QLatin1Char('x')) }
    } << qint64(64 * 1024) << failed;
    // The limit counts the body as it came, not what it inflates to.
    QTest::newRow("zlib, small as sent")
        << QJsonObject { { "body_hex", exact["body_hex"] }, { "zlib", true } }
        << qint64(answer.size() / 4) << int(kodata::ERROR_OK);
}

void TestHttpLimits::oversized_reply_fails()
{
    QFETCH(QJsonObject, step);
    QFETCH(qint64, limit);
    QFETCH(int, err);

    QVERIFY(m_server.set_scenario(QJsonObject { { "default", step } }));
    m_client->set_reply_size_limit(limit);
    RecordingReceiver receiver;
    QVERIFY(m_client->send_request(7002, nullptr, &receiver));
    QVERIFY(receiver.wait_for(1));
    QCOMPARE(static_cast<int>(receiver.replies.first().err()), err);
    if (err != kodata::ERROR_OK)
        QCOMPARE(QString::fromStdString(receiver.replies.first().errmsg()), kFailureText);
    else
        QCOMPARE(receiver.replies.first().errmsg().size(), size_t(3000));
    QCOMPARE(m_client->pending_count(), 0);
    // Delivered once, and the cut-off reply reaches nobody later.
    QTest::qWait(kotest::in_process_negative_ms);
    QCOMPARE(receiver.replies.size(), 1);
}

QTEST_GUILESS_MAIN(TestHttpLimits)
#include "tst_http_limits.moc"
