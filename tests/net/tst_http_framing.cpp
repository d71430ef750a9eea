// How the client knows an answer's body is whole: by its length or its chunks, never by the
// server closing the connection, which the network layer reports alike for a whole body and a
// cut one. Answers from a server on 127.0.0.1 that frames and ends them as a test says.
#include "KoHttpClient.h"
#include "MisbehavingHttpServer.h"
#include "RecordingReceiver.h"
#include "TestWaits.h"

#include <QNetworkReply>
#include <QPointer>

using Ending = MisbehavingHttpServer::Ending;

namespace {

const QString kFailureText = QStringLiteral("网络请求失败");

QByteArray whole_answer()
{
    kodata::KoRespond respond;
    respond.set_cmd(kodata::CMD_ANCHOR_GET_MENU);
    respond.set_err(kodata::ERROR_OK);
    respond.set_errmsg("ok");
    auto *menu_class = respond.mutable_anchor_menu()->add_classes();
    menu_class->set_name("常用音效");
    menu_class->add_effects()->set_name("掌声");
    return QByteArray::fromStdString(respond.SerializeAsString());
}

// Its first two fields, cmd and err: on their own they parse as a good answer without a menu.
QByteArray cut_answer()
{
    kodata::KoRespond first_fields;
    first_fields.set_cmd(kodata::CMD_ANCHOR_GET_MENU);
    first_fields.set_err(kodata::ERROR_OK);
    return whole_answer().left(static_cast<int>(first_fields.ByteSizeLong()));
}

QByteArray chunked(const QByteArray &body)
{
    return QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n";
}

} // namespace

class TestHttpFraming : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void body_end_data();
    void body_end();

private:
    KoHttpClient *m_client = nullptr;
    MisbehavingHttpServer m_server;
};

void TestHttpFraming::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    qputenv("KO_API_BASE_URL", m_server.url(QStringLiteral("/api")).toEncoded());
    m_client = KoHttpClient::instance();
}

void TestHttpFraming::cleanup()
{
    QCOMPARE(m_client->pending_count(), 0);
    QTRY_VERIFY(m_client->findChildren<QNetworkReply *>().isEmpty());
}

void TestHttpFraming::body_end_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("body");
    // Stall: the server waits until the client holds every byte sent, then ends as `later`.
    QTest::addColumn<int>("ending");
    QTest::addColumn<int>("later");
    QTest::addColumn<int>("delivered"); // bytes the client holds before the end; -1: no wait
    // As the network layer reports the exchange; -2: either way.
    QTest::addColumn<int>("network_error");
    QTest::addColumn<int>("err"); // of the answer the receiver gets

    const QByteArray whole = whole_answer();
    const QByteArray length = "\r\nContent-Length: " + QByteArray::number(whole.size());
    const QByteArray ok = "HTTP/1.1 200 OK";
    const QByteArray old_style = "HTTP/1.0 200 OK";
    const QByteArray chunks = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked";
    const int stall = int(Ending::Stall);
    const int closed = QNetworkReply::RemoteHostClosedError;
    const int failed = kodata::EFFECT_ERR_CLIENT_CONNECT_ERROR;
    const int good = kodata::ERROR_OK;

    QTest::newRow("length, whole")
        << ok + length << whole << int(Ending::CloseNotify) << 0 << -1 << 0 << good;
    // A body shorter than its length is reported as a broken exchange however the server ends
    // it; the answer is never looked at.
    for (const Ending later : { Ending::CloseNotify, Ending::Fin, Ending::Reset })
        QTest::addRow("length, short, then ending %d", int(later))
            << ok + length << cut_answer() << stall << int(later) << cut_answer().size() << closed
            << failed;
    QTest::newRow("length, short, 500")
        << "HTTP/1.1 500 Server Error" + length << cut_answer() << stall << int(Ending::Fin)
        << cut_answer().size() << closed << failed;
    // No length: a close_notify after the whole body and a bare end or reset after part of it
    // look the same to the client (no error, the bytes that came).
    QTest::newRow("no length, whole, close_notify")
        << old_style << whole << stall << int(Ending::CloseNotify) << whole.size() << 0 << failed;
    QTest::newRow("no length, cut, end of stream")
        << old_style << cut_answer() << stall << int(Ending::Fin) << cut_answer().size() << 0
        << failed;
    QTest::newRow("no length, cut, reset")
        << old_style << cut_answer() << stall << int(Ending::Reset) << cut_answer().size() << 0
        << failed;
    // The network layer inflates a deflated body itself, and drops its length header.
    const QByteArray deflated = qCompress(whole).mid(4); // without qCompress's own length
    const QByteArray deflated_head = ok
        + "\r\nContent-Encoding: deflate\r\nContent-Length: " + QByteArray::number(deflated.size());
    QTest::newRow("deflated, whole")
        << deflated_head << deflated << int(Ending::CloseNotify) << 0 << -1 << 0 << good;
    // Ended at once after the whole body without a close_notify (as a server that closes its
    // socket plainly): over TLS the network layer often loses the answer (it sends the request
    // again, up to three times, then reports the close), and otherwise reads it as above.
    QTest::newRow("no length, whole, end of stream at once")
        << old_style << whole << int(Ending::Fin) << 0 << -1 << -2 << failed;
    // Chunks carry their own end.
    QTest::newRow("chunked, whole")
        << chunks << chunked(whole) << int(Ending::CloseNotify) << 0 << -1 << 0 << good;
    QTest::newRow("chunked, cut") << chunks << chunked(whole).left(12) << stall << int(Ending::Fin)
                                  << cut_answer().size() << closed << failed;
    // No body by its status, whatever length it names: an empty answer, as an empty 404 is.
    QTest::newRow("204 naming a length")
        << "HTTP/1.1 204 No Content" + length << QByteArray() << int(Ending::CloseNotify) << 0 << -1
        << 0 << int(kodata::ERROR_UNKNOW);
}

void TestHttpFraming::body_end()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    QFETCH(int, ending);
    QFETCH(int, later);
    QFETCH(int, delivered);
    QFETCH(int, network_error);
    QFETCH(int, err);

    m_server.set_answer(
        { head + "\r\nContent-Type: application/protobuf", body, 0, static_cast<Ending>(ending) });
    RecordingReceiver receiver;
    kodata::KoAnchorEffectMenu menu;
    QVERIFY(m_client->send_request(kodata::CMD_ANCHOR_GET_MENU, &menu, &receiver));
    const QList<QNetworkReply *> replies = m_client->findChildren<QNetworkReply *>();
    QCOMPARE(replies.size(), 1);
    QPointer<QNetworkReply> reply = replies.first();
    int reported = -1;
    connect(reply, &QNetworkReply::finished, this, [&] { reported = reply->error(); });
    if (delivered >= 0) {
        QTRY_VERIFY_WITH_TIMEOUT(
            reply && reply->bytesAvailable() >= delivered, kotest::hang_guard_ms);
        m_server.end_stalled(static_cast<Ending>(later));
    }

    QVERIFY(receiver.wait_for(1));
    QTest::qWait(kotest::in_process_negative_ms); // a second delivery would show here
    QCOMPARE(receiver.replies.size(), 1);
    if (network_error != -2)
        QCOMPARE(reported, network_error);
    const kodata::KoRespond &answer = receiver.replies.first();
    const int failed = kodata::EFFECT_ERR_CLIENT_CONNECT_ERROR;
    const int good = kodata::ERROR_OK;
    QCOMPARE(static_cast<int>(answer.err()), err);
    if (err == failed)
        QCOMPARE(QString::fromStdString(answer.errmsg()), kFailureText);
    if (err == good)
        QCOMPARE(answer.anchor_menu().classes(0).effects(0).name(), std::string("掌声"));
}

QTEST_GUILESS_MAIN(TestHttpFraming)
#include "tst_http_framing.moc"
