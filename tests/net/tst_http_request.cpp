// What the client puts on the wire: method, path, headers, body, and which commands it sends.
#include "KoDeviceIdentity.h"
#include "KoHttpClient.h"
#include "RecordingReceiver.h"
#include "StandInServer.h"

#include <QJsonArray>
#include <QRegularExpression>

class TestHttpRequest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void posts_the_menu_request_with_six_headers();
    void sends_only_its_own_commands();
    void null_message_posts_the_bare_envelope();
    void other_message_goes_out_as_get();
    // Last: it leaves a cookie in the client's jar.
    void headers_the_network_layer_adds_keep_their_places_data();
    void headers_the_network_layer_adds_keep_their_places();

private:
    static QStringList six_headers(const QJsonObject &request);

    StandInServer m_server;
};

void TestHttpRequest::initTestCase()
{
    // Every command is answered with err ERROR_OK unless a test sets another scenario.
    QVERIFY2(m_server.start(
                 QJsonObject { { "default", QJsonObject { { "respond", "err: ERROR_OK" } } } }),
        qPrintable(m_server.error()));
    qputenv("KO_API_BASE_URL", m_server.base_url().toEncoded());
}

void TestHttpRequest::cleanupTestCase()
{
    QVERIFY2(m_server.stop(), qPrintable(m_server.error()));
}

void TestHttpRequest::init()
{
    // Drains the server's log so that each test sees only its own requests.
    m_server.take_requests();
}

// The names of the client's six headers, in the order they arrived.
QStringList TestHttpRequest::six_headers(const QJsonObject &request)
{
    // Headers outside this list are dropped, so headers the network layer adds do not change the
    // order checked.
    static const QStringList six
        = { "User-Agent", "Accept", "Content-Type", "Connection", "Serial-Num", "Session-Id" };
    QStringList order;
    // The server records headers as [name, value] pairs in the order they arrived.
    for (const QJsonValue &pair : request.value("headers").toArray())
        if (six.contains(pair.toArray().at(0).toString()))
            order << pair.toArray().at(0).toString();
    return order;
}

void TestHttpRequest::posts_the_menu_request_with_six_headers()
{
    RecordingReceiver receiver;
    kodata::KoAnchorEffectMenu menu;
    menu.set_identity("koanchor_tonecrate");
    QVERIFY(KoHttpClient::instance()->send_request(kodata::CMD_ANCHOR_GET_MENU, &menu, &receiver));
    QVERIFY(receiver.wait_for(1));
    QCOMPARE(receiver.replies.first().err(), kodata::ERROR_OK);

    const QList<QJsonObject> log = m_server.take_requests();
    QCOMPARE(log.size(), 1);
    const QJsonObject request = log.first();
    QCOMPARE(request.value("method").toString(), QStringLiteral("POST"));
    QCOMPARE(request.value("path").toString(), QStringLiteral("/api/v1/anchor"));
    // The expected body is a fixed prefix followed by the identity's bytes as hex; the prefix
    // begins with the bare envelope seen in null_message_posts_the_bare_envelope, so the identity
    // is sent as is at the end.
    QCOMPARE(request.value("body_hex").toString(),
        QStringLiteral("08da36e22b140a12")
            + QString::fromLatin1(QByteArray("koanchor_tonecrate").toHex()));

    // Both the names and their order are checked, not just their presence.
    QCOMPARE(six_headers(request),
        QStringList(
            { "User-Agent", "Accept", "Content-Type", "Connection", "Serial-Num", "Session-Id" }));
    QCOMPARE(
        StandInServer::header(request, "User-Agent"), QStringLiteral("koanchor/tonecrate/1.0.3"));
    QCOMPARE(StandInServer::header(request, "Accept"), QStringLiteral("application/protobuf"));
    QCOMPARE(
        StandInServer::header(request, "Content-Type"), QStringLiteral("application/protobuf"));
    QCOMPARE(StandInServer::header(request, "Connection"), QStringLiteral("close"));
    // Serial-Num must be a braced, lowercase, hyphenated UUID.
    QVERIFY(
        QRegularExpression("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$")
            .match(StandInServer::header(request, "Serial-Num"))
            .hasMatch());
    // Must equal session_id() as seen from this process.
    QCOMPARE(StandInServer::header(request, "Session-Id"), session_id());
}

void TestHttpRequest::sends_only_its_own_commands()
{
    RecordingReceiver receiver;
    KoHttpClient *client = KoHttpClient::instance();
    // Commands just outside 7000 to 7500 are refused, while both ends and 7002 below are accepted.
    QVERIFY(!client->send_request(6999, nullptr, &receiver));
    QVERIFY(!client->send_request(7501, nullptr, &receiver));
    // Refused commands leave nothing filed.
    QCOMPARE(client->pending_count(), 0);
    for (int command : { 7000, 7002, 7500 })
        QVERIFY(client->send_request(command, nullptr, &receiver));
    QVERIFY(receiver.wait_for(3));

    QList<int> sent;
    // The server reports each request's cmd, so this list shows what was really sent.
    for (const QJsonObject &request : m_server.take_requests())
        sent << request.value("cmd").toInt();
    // Sorted because the three requests may reach the server in any order.
    std::sort(sent.begin(), sent.end());
    QCOMPARE(sent, QList<int>({ 7000, 7002, 7500 }));
}

void TestHttpRequest::null_message_posts_the_bare_envelope()
{
    RecordingReceiver receiver;
    QVERIFY(KoHttpClient::instance()->send_request(7002, nullptr, &receiver));
    QVERIFY(receiver.wait_for(1));
    const QList<QJsonObject> log = m_server.take_requests();
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.first().value("method").toString(), QStringLiteral("POST"));
    // With no message, only the envelope is sent: these three bytes.
    QCOMPARE(log.first().value("body_hex").toString(), QStringLiteral("08da36"));
}

void TestHttpRequest::other_message_goes_out_as_get()
{
    RecordingReceiver receiver;
    kodata::KoAnchorEffectMenu menu;
    // The identity is set only to show that it does not travel: the GET request carries no body.
    menu.set_identity("ignored");
    QVERIFY(
        KoHttpClient::instance()->send_request(kodata::CMD_ANCHOR_MENU_UPDATE, &menu, &receiver));
    // Still filed and answered: the reply reaches the receiver.
    QVERIFY(receiver.wait_for(1));
    QCOMPARE(receiver.replies.first().err(), kodata::ERROR_OK);
    const QList<QJsonObject> log = m_server.take_requests();
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.first().value("method").toString(), QStringLiteral("GET"));
    QCOMPARE(log.first().value("path").toString(), QStringLiteral("/api/v1/anchor"));
    QCOMPARE(log.first().value("body_hex").toString(), QString());
    // A GET still carries all six of the client's own headers.
    QCOMPARE(six_headers(log.first()).size(), 6);
}

void TestHttpRequest::headers_the_network_layer_adds_keep_their_places_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QStringList>("names");
    // These headers come first in both rows: Host, then the client's six, then the cookie from the
    // first answer.
    const QStringList first = { "Host", "User-Agent", "Accept", "Content-Type", "Connection",
        "Serial-Num", "Session-Id", "Cookie" };
    // A POST also carries Content-Length; a GET, which has no body, does not.
    QTest::newRow("POST") << int(kodata::CMD_ANCHOR_GET_MENU)
                          << first + QStringList { "Content-Length", "Accept-Encoding",
                                 "Accept-Language" };
    QTest::newRow("GET") << int(kodata::CMD_ANCHOR_MENU_UPDATE)
                         << first + QStringList { "Accept-Encoding", "Accept-Language" };
}

// The client asks for gzip and deflate itself (so that it inflates them itself); what the
// server sees stays as when the network layer asked: every header, in the same place, with the
// same value.
void TestHttpRequest::headers_the_network_layer_adds_keep_their_places()
{
    QFETCH(int, command);
    QFETCH(QStringList, names);

    // The first answer sets a cookie, so that the second request carries one.
    QVERIFY(m_server.set_scenario(QJsonObject { { "default",
        QJsonObject { { "respond", "err: ERROR_OK" },
            { "headers", QJsonArray { QJsonArray { "Set-Cookie", "k=v; Path=/" } } } } } }));
    RecordingReceiver receiver;
    kodata::KoAnchorEffectMenu menu;
    menu.set_identity("koanchor_tonecrate");
    // Each send waits for its reply, so the cookie from the first answer is in the jar before the
    // second request goes out.
    for (int sent = 1; sent <= 2; ++sent) {
        QVERIFY(KoHttpClient::instance()->send_request(command, &menu, &receiver));
        QVERIFY(receiver.wait_for(sent));
    }
    const QList<QJsonObject> log = m_server.take_requests();
    QCOMPARE(log.size(), 2);
    QStringList order;
    // Unlike six_headers, this keeps every header, so the network layer's own headers are checked
    // too.
    for (const QJsonValue &pair : log.last().value("headers").toArray())
        order << pair.toArray().at(0).toString();
    QCOMPARE(order, names);
    QCOMPARE(StandInServer::header(log.last(), "Cookie"), QStringLiteral("k=v"));
    // Must read the same as when the network layer asked for compression itself.
    QCOMPARE(StandInServer::header(log.last(), "Accept-Encoding"), QStringLiteral("gzip, deflate"));
    if (names.contains("Content-Length"))
        QCOMPARE(StandInServer::header(log.last(), "Content-Length"),
            QString::number(log.last().value("body_hex").toString().size() / 2));
    // Puts back the plain scenario, so that later answers stop setting the cookie.
    QVERIFY(m_server.set_scenario(
        QJsonObject { { "default", QJsonObject { { "respond", "err: ERROR_OK" } } } }));
}

QTEST_GUILESS_MAIN(TestHttpRequest)
#include "tst_http_request.moc"
