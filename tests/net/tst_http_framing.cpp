// How the client knows an answer's body is whole: by its length or its chunks; a body ended
// only by the server closing the connection, which the network layer reports alike for a whole
// body and a cut one, counts when it reads as a whole answer. Answers from a server on
// 127.0.0.1 that frames and ends them as a test says.
#include "KoHttpClient.h"
#include "MisbehavingHttpServer.h"
#include "RecordingReceiver.h"
#include "TestWaits.h"

#include <QNetworkReply>
#include <QPointer>

#include <zlib.h>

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
// (Ended by a close instead of short of a length, such a cut cannot be told from a whole
// answer of two fields: the network layer reports a clean close and a reset alike.)
QByteArray cut_answer()
{
    kodata::KoRespond first_fields;
    first_fields.set_cmd(kodata::CMD_ANCHOR_GET_MENU);
    first_fields.set_err(kodata::ERROR_OK);
    return whole_answer().left(static_cast<int>(first_fields.ByteSizeLong()));
}

// Cut inside the menu, the last field: what came does not parse.
QByteArray cut_inside_the_menu()
{
    return whole_answer().left(whole_answer().size() - 2);
}

struct Compressed {
    QByteArray bytes;
    int flushed = 0; // compressed bytes that carry the first `flush_after` bytes of the body
};

// Compresses as a server that streams its answer would: the first part is flushed (what came
// of the stream up to there inflates to exactly that part), then the rest ends the stream.
// window_bits as zlib's: 16 + 15 gzip, 15 zlib-wrapped deflate, -15 raw deflate.
Compressed compress(const QByteArray &plain, int flush_after, int window_bits)
{
    z_stream stream = {};
    deflateInit2(&stream, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<int>(deflateBound(&stream, plain.size())) + 64, '\0');
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.constData()));
    stream.avail_in = static_cast<uInt>(flush_after);
    deflate(&stream, Z_SYNC_FLUSH);
    Compressed result;
    result.flushed = static_cast<int>(stream.total_out);
    stream.avail_in = static_cast<uInt>(plain.size() - flush_after);
    deflate(&stream, Z_FINISH);
    out.resize(static_cast<int>(stream.total_out));
    deflateEnd(&stream);
    result.bytes = out;
    return result;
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
    QTest::addColumn<int>("err"); // of the answer the receiver gets; -2: good or failed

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
    // look the same to the network layer (no error, the bytes that came); the body counts when
    // it parses as a whole answer.
    QTest::newRow("no length, whole, close_notify")
        << old_style << whole << stall << int(Ending::CloseNotify) << whole.size() << 0 << good;
    QTest::newRow("no length, cut, end of stream")
        << old_style << cut_inside_the_menu() << stall << int(Ending::Fin)
        << cut_inside_the_menu().size() << 0 << failed;
    QTest::newRow("no length, cut, reset")
        << old_style << cut_inside_the_menu() << stall << int(Ending::Reset)
        << cut_inside_the_menu().size() << 0 << failed;
    // A deflated body as qCompress makes it (zlib-wrapped), inflated by the client.
    const QByteArray deflated = qCompress(whole).mid(4); // without qCompress's own length
    const QByteArray deflated_head = ok
        + "\r\nContent-Encoding: deflate\r\nContent-Length: " + QByteArray::number(deflated.size());
    QTest::newRow("deflated, whole")
        << deflated_head << deflated << int(Ending::CloseNotify) << 0 << -1 << 0 << good;
    // Ended at once after the whole body without a close_notify (as a server that closes its
    // socket plainly): over TLS the network layer often loses the answer (it sends the request
    // again, up to three times, then reports the close), and otherwise reads it as above.
    QTest::newRow("no length, whole, end of stream at once")
        << old_style << whole << int(Ending::Fin) << 0 << -1 << -2 << -2;
    QTest::newRow("no length, empty, close_notify")
        << old_style << QByteArray() << int(Ending::CloseNotify) << 0 << -1 << -2 << failed;
    QTest::newRow("HTTP/1.1 without length, whole, close_notify")
        << ok << whole << stall << int(Ending::CloseNotify) << whole.size() << 0 << good;
    // A gzip or deflate body counts only when its stream reached its own end, however it was
    // framed. Each is cut where what came inflates to cmd and err alone.
    const int first = cut_answer().size();
    const struct {
        const char *name;
        int window_bits;
    } codings[] = { { "gzip", 16 + MAX_WBITS }, { "deflate", MAX_WBITS },
        { "deflate", -MAX_WBITS } };
    for (const auto &coding : codings) {
        const Compressed packed = compress(whole, first, coding.window_bits);
        const QByteArray cut = packed.bytes.left(packed.flushed);
        const QByteArray label = QByteArray(coding.name) + (coding.window_bits < 0 ? " raw" : "");
        const QByteArray encoding = QByteArray("\r\nContent-Encoding: ") + coding.name;
        const QByteArray packed_length = "\r\nContent-Length: " + QByteArray::number(packed.bytes.size());
        const QByteArray in_chunks = ok + encoding + "\r\nTransfer-Encoding: chunked";
        // The network layer used to inflate these itself and take the close as their end.
        for (const Ending later : { Ending::Reset, Ending::CloseNotify })
            QTest::addRow("%s, length of the whole, cut, ending %d", label.constData(), int(later))
                << ok + encoding + packed_length << cut << stall << int(later) << first << -2
                << failed;
        QTest::addRow("%s, chunked, cut", label.constData())
            << in_chunks << chunked(cut).left(cut.size() + 6) << stall << int(Ending::Reset)
            << first << -2 << failed;
        QTest::addRow("%s, no length, cut, close_notify", label.constData())
            << old_style + encoding << cut << stall << int(Ending::CloseNotify) << first << 0
            << failed;
        QTest::addRow("%s, length, whole", label.constData())
            << ok + encoding + packed_length << packed.bytes << int(Ending::CloseNotify) << 0 << -1
            << 0 << good;
        QTest::addRow("%s, chunked, whole", label.constData())
            << in_chunks << chunked(packed.bytes) << int(Ending::CloseNotify) << 0 << -1 << 0
            << good;
        QTest::addRow("%s, no length, whole, close_notify", label.constData())
            << old_style + encoding << packed.bytes << stall << int(Ending::CloseNotify) << first
            << 0 << good;
    }
    // The gzip trailer holds the CRC of what it packs.
    QByteArray bad_crc = compress(whole, first, 16 + MAX_WBITS).bytes;
    bad_crc[bad_crc.size() - 8] = char(bad_crc.at(bad_crc.size() - 8) ^ 0x5a);
    QTest::newRow("gzip, length, CRC wrong")
        << ok + "\r\nContent-Encoding: gzip\r\nContent-Length: "
            + QByteArray::number(bad_crc.size())
        << bad_crc << int(Ending::CloseNotify) << 0 << -1 << -2 << failed;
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
    if (err == -2)
        err = answer.err() == good ? good : failed;
    QCOMPARE(static_cast<int>(answer.err()), err);
    if (err == failed)
        QCOMPARE(QString::fromStdString(answer.errmsg()), kFailureText);
    if (err == good)
        QCOMPARE(answer.anchor_menu().classes(0).effects(0).name(), std::string("掌声"));
}

QTEST_GUILESS_MAIN(TestHttpFraming)
#include "tst_http_framing.moc"
