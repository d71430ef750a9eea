// The stand-in API server as later tests rely on it, driven through its fixture with a
// plain QNetworkAccessManager, and byte by byte over a raw TLS socket.
#include "StandInServer.h"
#include "kodata.pb.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>

#include <zlib.h>

namespace {

// Holds what exchange reads off a finished QNetworkReply. status stays 0 when no HTTP status came
// back, as happens when the server closes without answering.
struct Answer {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    // Looks a header up case-insensitively and returns the first match. An absent header gives a
    // null array, which the tests compare against a null expected value.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &pair : headers)
            if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
                return pair.second;
        return {};
    }
};

// Serializes a KoRequest whose cmd is the given number and whose anchor_menu identity is "who".
// The cast is unchecked, so numbers such as 1, 2 and 3 can be sent. The identity is the text the
// request log is later expected to show.
QByteArray envelope_of(int command)
{
    kodata::KoRequest request;
    request.set_cmd(static_cast<kodata::MessageType>(command));
    request.mutable_anchor_menu()->set_identity("who");
    return QByteArray::fromStdString(request.SerializeAsString());
}

// The parse result is ignored: a body that is no KoRespond gives a message holding whatever fields
// could be read, and the callers compare fields.
kodata::KoRespond respond_of(const QByteArray &body)
{
    kodata::KoRespond respond;
    respond.ParseFromArray(body.constData(), body.size());
    return respond;
}

// One answer read off a raw connection.
struct RawAnswer {
    int status = 0;
    QByteArray body;
};

// Takes the complete answers off the front of `data`; what is left is still incomplete.
QList<RawAnswer> take_answers(QByteArray *data)
{
    QList<RawAnswer> answers;
    for (;;) {
        // Without the empty line that ends a head, nothing more can be taken, so the loop stops
        // and leaves data as it is.
        const int head_end = data->indexOf("\r\n\r\n");
        if (head_end < 0)
            return answers;
        // The split is on \n only, so each line keeps its trailing \r. Neither toInt on the status
        // word nor the trimmed length value is affected by it.
        const QList<QByteArray> lines = data->left(head_end).split('\n');
        RawAnswer answer;
        // The status is the second space-separated word of the status line, so "HTTP/1.1 200 OK"
        // gives 200.
        answer.status = lines.first().split(' ').value(1).toInt();
        // An answer without a Content-Length header is read as having an empty body.
        int length = 0;
        for (const QByteArray &line : lines)
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(line.indexOf(':') + 1).trimmed().toInt();
        // When the body has not fully arrived, the head also stays in data, so the next call
        // parses it again from the start.
        if (data->size() < head_end + 4 + length)
            return answers;
        answer.body = data->mid(head_end + 4, length);
        // Only a complete answer is removed: its head, the four bytes that end the head, and its
        // body, all together.
        data->remove(0, head_end + 4 + length);
        answers.append(answer);
    }
}

// Builds a raw POST to /api/v1/anchor with the envelope as its body. eol lets a test end the
// head's lines with a bare \n instead of \r\n.
QByteArray post(int command, const QByteArray &eol = "\r\n")
{
    const QByteArray body = envelope_of(command);
    return "POST /api/v1/anchor HTTP/1.1" + eol
        + "Content-Length: " + QByteArray::number(body.size()) + eol + eol + body;
}

} // namespace

// One server runs for the whole test case. Each slot sets the scenario it needs and talks to the
// server either through m_manager or over a raw TLS socket.
class TestStandInServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void plays_command_lists_and_default();
    void answers_with_status_headers_and_raw_bodies();
    void compresses_with_announced_length_data();
    void compresses_with_announced_length();
    void closes_without_answer_after_delay();
    void logs_each_request();
    void follows_scenario_changes();
    void reports_bad_scenarios();
    void restarts_on_same_port();
    void cuts_an_answer_short();
    void raw_exchanges_data();
    void raw_exchanges();

private:
    // A null body sends a GET and any other body a POST. The path is appended to base_url, and the
    // request log shows these paths behind /api, so base_url ends there.
    Answer exchange(const QByteArray &body, const QByteArray &path = "/v1/anchor",
        const QList<QPair<QByteArray, QByteArray>> &headers = {});

    StandInServer m_server;
    QNetworkAccessManager m_manager;
};

void TestStandInServer::initTestCase()
{
    // start is called without a scenario; on failure, error() gives the reason that QVERIFY2
    // prints.
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    QVERIFY(m_server.port() != 0);
}

void TestStandInServer::cleanupTestCase()
{
    // A clean exit also means no leak under the sanitizers.
    QVERIFY2(m_server.stop(), qPrintable(m_server.error()));
}

void TestStandInServer::init()
{
    // Drains the request log so each slot sees only the requests it sent itself.
    m_server.take_requests();
}

Answer TestStandInServer::exchange(const QByteArray &body, const QByteArray &path,
    const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QNetworkRequest request(QUrl(m_server.base_url().toString() + QString::fromUtf8(path)));
    QSslConfiguration tls;
    // Peer verification is off, so the client accepts whatever certificate the server presents
    // during the TLS handshake.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    request.setSslConfiguration(tls);
    request.setRawHeader("Content-Type", "application/protobuf");
    for (const auto &header : headers)
        request.setRawHeader(header.first, header.second);
    QNetworkReply *reply = body.isNull() ? m_manager.get(request) : m_manager.post(request, body);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // The reply may already be finished. Otherwise the wait lasts up to 10 s, and on timeout the
    // reply is read in whatever state it has reached.
    if (!reply->isFinished())
        finished.wait(10000);
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.error = reply->error();
    answer.body = reply->readAll();
    answer.headers = reply->rawHeaderPairs();
    // deleteLater keeps the reply alive until the event loop runs again, after its values have
    // been copied out.
    reply->deleteLater();
    return answer;
}

void TestStandInServer::plays_command_lists_and_default()
{
    // Command 7002 has a list of two steps. They play in order and the last one repeats, so three
    // requests give one, two, two. The second step's echo_cmd copies the request's command into
    // the answer.
    QVERIFY(m_server.set_scenario(QJsonObject {
        { "default", QJsonObject { { "respond", "err: ERROR_FAILED errMsg: \"默认\"" } } },
        { "commands",
            QJsonObject { { "7002",
                QJsonArray { QJsonObject { { "respond", "errMsg: \"one\"" } },
                    QJsonObject { { "respond", "errMsg: \"two\"" }, { "echo_cmd", true } } } } } },
    }));
    QStringList texts;
    for (int i = 0; i < 3; ++i)
        texts << QString::fromStdString(respond_of(exchange(envelope_of(7002)).body).errmsg());
    QCOMPARE(texts, QStringList({ "one", "two", "two" }));
    // A fourth request still gets the repeated second step, which echoes the command.
    QCOMPARE(respond_of(exchange(envelope_of(7002)).body).cmd(), kodata::CMD_ANCHOR_GET_MENU);

    // Another command, and a body that is no KoRequest, get the default entry.
    for (const QByteArray &body : { envelope_of(7001), QByteArray("\xff\xff\xff", 3) }) {
        const kodata::KoRespond respond = respond_of(exchange(body).body);
        QCOMPARE(respond.err(), kodata::ERROR_FAILED);
        QCOMPARE(QString::fromStdString(respond.errmsg()), QStringLiteral("默认"));
        QCOMPARE(respond.cmd(), kodata::CMD_UNKNOW);
    }

    // Without any entry: an empty 200 answer.
    QVERIFY(m_server.set_scenario(QJsonObject()));
    const Answer empty = exchange(envelope_of(7002));
    QCOMPARE(empty.status, 200);
    QVERIFY(empty.body.isEmpty());
}

void TestStandInServer::answers_with_status_headers_and_raw_bodies()
{
    // Keys 1, 2 and 3 under commands match the cmd of the envelope sent. body is sent as given,
    // body_hex is decoded to raw bytes, and reason replaces the status text. headers is a list of
    // pairs, so the same name may appear twice.
    QVERIFY(m_server.set_scenario(QJsonObject {
        { "commands",
            QJsonObject {
                { "1", QJsonObject { { "status", 404 }, { "body", "<html>gone</html>" } } },
                { "2",
                    QJsonObject {
                        { "body_hex", "00ff10" }, { "status", 503 }, { "reason", "Later" } } },
                { "3",
                    QJsonObject { { "headers",
                        QJsonArray { QJsonArray { "Set-Cookie", "a=1; Path=/" },
                            QJsonArray { "Set-Cookie", "b=2" },
                            QJsonArray { "Content-Type", "text/x" } } } } },
            } },
    }));
    const Answer html = exchange(envelope_of(1));
    QCOMPARE(html.status, 404);
    QCOMPARE(html.body, QByteArray("<html>gone</html>"));

    const Answer hex = exchange(envelope_of(2));
    QCOMPARE(hex.status, 503);
    QCOMPARE(hex.body, QByteArray::fromHex("00ff10"));

    const Answer cookies = exchange(envelope_of(3));
    QByteArrayList set_cookie;
    for (const auto &pair : cookies.headers)
        if (pair.first == "Set-Cookie")
            set_cookie << pair.second;
    // Qt folds repeated headers into one, joined by newlines.
    QCOMPARE(set_cookie.join('\n'), QByteArray("a=1; Path=/\nb=2"));
    // Only the scenario's Content-Type arrives; a second one would have been folded into this
    // value.
    QCOMPARE(cookies.header("Content-Type"), QByteArray("text/x"));
}

void TestStandInServer::compresses_with_announced_length_data()
{
    // Each row gives the default entry, the expected Content-Encoding value and the expected
    // Content-unzipLength value.
    QTest::addColumn<QJsonObject>("step");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("length"); // null: no header
    // The text holds 200 z characters, so the uncompressed KoRespond is 203 bytes. That is the
    // number the header gives when no length is set.
    const QString text = QStringLiteral("errMsg: \"%1\"").arg(QString(200, QLatin1Char('z')));
    QTest::newRow("exact") << QJsonObject { { "respond", text }, { "zlib", true } }
                           << QByteArray("zlib") << QByteArray("203");
    QTest::newRow("announced") << QJsonObject { { "respond", text }, { "zlib", true },
        { "unzip_length", 99999 } }
                               << QByteArray("zlib") << QByteArray("99999");
    // Given as a string, 2^64 − 1 passes through verbatim, which a double-based JSON number could
    // not carry exactly.
    QTest::newRow("huge as text") << QJsonObject { { "respond", text }, { "zlib", true },
        { "unzip_length", "18446744073709551615" } }
                                  << QByteArray("zlib") << QByteArray("18446744073709551615");
    // The string omit drops the header altogether, so header() returns null.
    QTest::newRow("omitted") << QJsonObject { { "respond", text }, { "zlib", true },
        { "unzip_length", "omit" } }
                             << QByteArray("zlib") << QByteArray();
    // encoding changes only how the header value is spelled; the body is still zlib data and
    // inflates the same way.
    QTest::newRow("spelling") << QJsonObject { { "respond", text }, { "zlib", true },
        { "encoding", "ZLIB" } }
                              << QByteArray("ZLIB") << QByteArray("203");
}

void TestStandInServer::compresses_with_announced_length()
{
    QFETCH(QJsonObject, step);
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, length);
    QVERIFY(m_server.set_scenario(QJsonObject { { "default", step } }));
    const Answer answer = exchange(envelope_of(7002));
    QCOMPARE(answer.header("Content-Encoding"), encoding);
    QCOMPARE(answer.header("Content-unzipLength"), length);
    // The repeated z characters compress to under 100 bytes, which shows the body really is
    // compressed.
    QVERIFY(answer.body.size() < 100);
    // The buffer is sized for the real 203 bytes, not for the announced length, which may be far
    // larger.
    QByteArray inflated(1000, '\0');
    // uncompress reads size as the room in the buffer and writes back the number of bytes it
    // produced.
    uLongf size = 1000;
    QCOMPARE(uncompress(reinterpret_cast<Bytef *>(inflated.data()), &size,
                 reinterpret_cast<const Bytef *>(answer.body.constData()),
                 static_cast<uLong>(answer.body.size())),
        Z_OK);
    inflated.resize(static_cast<int>(size));
    QCOMPARE(respond_of(inflated).errmsg(), std::string(200, 'z'));
}

void TestStandInServer::closes_without_answer_after_delay()
{
    QVERIFY(m_server.set_scenario(
        QJsonObject { { "default", QJsonObject { { "close", true }, { "delay_ms", 50 } } } }));
    // With close set and a 50 ms delay, the server drops the connection without sending any
    // answer, and Qt reports this as RemoteHostClosedError.
    const Answer answer = exchange(envelope_of(7002), "/v1/anchor", { { "Connection", "close" } });
    QCOMPARE(answer.error, QNetworkReply::RemoteHostClosedError);
    QVERIFY(answer.body.isEmpty());
}

void TestStandInServer::logs_each_request()
{
    QVERIFY(m_server.set_scenario(QJsonObject()));
    // A query string, a mixed-case header name and a non-ASCII value, all of which the log must
    // keep exactly as sent.
    exchange(envelope_of(7002), "/v1/anchor?x=1", { { "X-One", "1" }, { "x-two", "二" } });
    exchange(QByteArray(), "/v1/tonal");
    QVERIFY(m_server.wait_for_requests(2));
    const QList<QJsonObject> log = m_server.take_requests();
    QCOMPARE(log.size(), 2);

    const QJsonObject post = log.at(0);
    QCOMPARE(post.value("method").toString(), QStringLiteral("POST"));
    // The logged path includes the /api prefix of base_url and the query string.
    QCOMPARE(post.value("path").toString(), QStringLiteral("/api/v1/anchor?x=1"));
    QCOMPARE(post.value("body_hex").toString(), QString::fromLatin1(envelope_of(7002).toHex()));
    QCOMPARE(post.value("cmd").toInt(), 7002);
    // request is the KoRequest printed in protobuf text form.
    QCOMPARE(post.value("request").toString(),
        QStringLiteral("cmd: CMD_ANCHOR_GET_MENU anchor_menu { identity: \"who\" }"));
    // Names keep their spelling, and the order is the order they came in (Qt adds Host and
    // others around them).
    QJsonArray ours;
    // Filtering on an X- prefix in any case keeps just the two headers set here, in the order they
    // were sent.
    for (const QJsonValue &header : post.value("headers").toArray())
        if (header.toArray().at(0).toString().startsWith(QLatin1String("X-"), Qt::CaseInsensitive))
            ours.append(header);
    QCOMPARE(ours, QJsonArray({ QJsonArray { "X-One", "1" }, QJsonArray { "x-two", "二" } }));

    const QJsonObject get = log.at(1);
    QCOMPARE(get.value("method").toString(), QStringLiteral("GET"));
    QCOMPARE(get.value("path").toString(), QStringLiteral("/api/v1/tonal"));
    QCOMPARE(get.value("body_hex").toString(), QString());
    // An empty body is no KoRequest (it would read as command 0).
    QVERIFY(get.value("request").isNull());
    QVERIFY(!get.contains("cmd"));
}

void TestStandInServer::follows_scenario_changes()
{
    // Each new scenario takes effect on the very next request, without restarting the server.
    for (const char *text : { "first", "second" }) {
        QVERIFY(m_server.set_scenario(QJsonObject { { "default",
            QJsonObject { { "respond", QStringLiteral("errMsg: \"%1\"").arg(text) } } } }));
        QCOMPARE(respond_of(exchange(envelope_of(7002)).body).errmsg(), std::string(text));
    }
}

void TestStandInServer::reports_bad_scenarios()
{
    // A scenario that turns bad while the server runs: 500 with the reason.
    QVERIFY(
        m_server.set_scenario(QJsonObject { { "default", QJsonObject { { "respnod", "" } } } }));
    const Answer answer = exchange(envelope_of(7002));
    QCOMPARE(answer.status, 500);
    QVERIFY2(answer.body.contains("default.respnod"), answer.body.constData());

    // A bad scenario at start: the server does not start and says why.
    const QList<QPair<const char *, QJsonObject>> bad = {
        { "not a KoRespond",
            QJsonObject { { "default", QJsonObject { { "respond", "err: 1 2 3" } } } } },
        { "not a command number",
            QJsonObject { { "commands", QJsonObject { { "x", QJsonObject() } } } } },
        { "unknown key", QJsonObject { { "defaults", QJsonObject() } } },
        { "expected a number",
            QJsonObject { { "default", QJsonObject { { "unzip_length", "big" } } } } },
        { "expected a number of bytes",
            QJsonObject { { "default", QJsonObject { { "cut_after", -1 } } } } },
    };
    for (const auto &entry : bad) {
        // A separate server for each case leaves m_server running untouched.
        StandInServer other;
        QVERIFY(!other.start(entry.second));
        QVERIFY2(other.error().contains(QLatin1String(entry.first)), qPrintable(other.error()));
    }
}

void TestStandInServer::restarts_on_same_port()
{
    StandInServer other;
    QVERIFY2(other.start(), qPrintable(other.error()));
    const quint16 port = other.port();
    QVERIFY(other.stop());
    // Meanwhile the port stays reserved: a connection is refused, not taken by another server.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!probe.waitForConnected(10000));
    QCOMPARE(probe.error(), QAbstractSocket::ConnectionRefusedError);
    // Starting again must bind the port kept from the first start.
    QVERIFY2(other.start(), qPrintable(other.error()));
    QCOMPARE(other.port(), port);
}

// The head announces the whole body; only the first bytes follow, then the connection ends.
void TestStandInServer::cuts_an_answer_short()
{
    // Builds the same KoRespond the scenario describes, serialized here only to learn the full
    // size the head should announce.
    kodata::KoRespond whole;
    whole.set_cmd(kodata::CMD_ANCHOR_GET_MENU);
    whole.set_err(kodata::ERROR_OK);
    whole.set_errmsg("0123456789");
    const QByteArray bytes = QByteArray::fromStdString(whole.SerializeAsString());
    // cut_after 5 sends only the first 5 body bytes and then closes.
    QVERIFY(m_server.set_scenario(QJsonObject { { "default",
        QJsonObject {
            { "respond", "cmd: CMD_ANCHOR_GET_MENU err: ERROR_OK errMsg: \"0123456789\"" },
            { "cut_after", 5 } } } }));

    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    QByteArray received;
    // Bytes are gathered as they arrive, because the server closes right after sending.
    connect(&socket, &QSslSocket::readyRead, this, [&] { received += socket.readAll(); });
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_server.port());
    QVERIFY(socket.waitForEncrypted(10000));
    socket.write(post(7002));
    // Waits for the server to end the connection, then takes any bytes still buffered.
    QTRY_VERIFY_WITH_TIMEOUT(socket.state() != QAbstractSocket::ConnectedState, 15000);
    received += socket.readAll();
    const int head_end = received.indexOf("\r\n\r\n");
    QVERIFY(head_end > 0);
    QVERIFY2(
        received.left(head_end).contains("Content-Length: " + QByteArray::number(bytes.size())),
        received.constData());
    // After the head, only the first 5 bytes of the whole body were sent.
    QCOMPARE(received.mid(head_end + 4), bytes.left(5));
}

void TestStandInServer::raw_exchanges_data()
{
    // Columns: the default step, the raw writes in order, the status of each answer, the commands
    // echoed by the 200 answers, and whether the server ends the connection.
    QTest::addColumn<QJsonObject>("step");
    QTest::addColumn<QByteArrayList>("writes"); // sent one after another
    QTest::addColumn<QList<int>>("statuses"); // of the answers, in order
    QTest::addColumn<QList<int>>("commands"); // echoed by the 200 answers
    QTest::addColumn<bool>("closes"); // the server ends the connection

    const QJsonObject echo { { "respond", "errMsg: \"ok\"" }, { "echo_cmd", true } };
    const QByteArray request = post(7002);
    // 16777217 is one byte over 16 MiB.
    const QByteArray big_head = "POST /api/v1/anchor HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n";

    // Both requests go in one write, and each is answered in turn with its own echoed command.
    QTest::newRow("pipelined pair")
        << echo << QByteArrayList { post(7001) + post(7002) } << QList<int> { 200, 200 }
        << QList<int> { 7001, 7002 } << false;
    // Split after 20 bytes, right after the space that follows the path, and again after 40 bytes,
    // inside the Content-Length name.
    QTest::newRow("split head") << echo
                                << QByteArrayList { request.left(20), request.mid(20, 20),
                                       request.mid(40) }
                                << QList<int> { 200 } << QList<int> { 7002 } << false;
    // Head lines ending in a bare \n are accepted.
    QTest::newRow("bare LF head") << echo << QByteArrayList { post(7002, "\n") }
                                  << QList<int> { 200 } << QList<int> { 7002 } << false;
    QTest::newRow("empty line before request")
        << echo << QByteArrayList { "\r\n" + request } << QList<int> { 200 } << QList<int> { 7002 }
        << false;
    // Refused while the body is still coming: the answer arrives whole, then the close.
    QTest::newRow("oversize body")
        << echo << QByteArrayList { big_head + QByteArray(16777217, 'b') } << QList<int> { 413 }
        << QList<int>() << true;
    // A head over 70 KiB that never ends is refused with 431, and the connection is closed.
    QTest::newRow("oversize head")
        << echo << QByteArrayList { "GET / HTTP/1.1\r\nX-Long: " + QByteArray(70 * 1024, 'h') }
        << QList<int> { 431 } << QList<int>() << true;
    // A chunked body gets 501 and a close, and its chunk data is never answered.
    QTest::newRow("chunked")
        << echo
        << QByteArrayList { "POST /api/v1/anchor HTTP/1.1\r\nTransfer-Encoding: "
                            "chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" }
        << QList<int> { 501 } << QList<int>() << true;
    // A peer flooding the connection while its answer is pending is cut off.
    QTest::newRow("flood while answering")
        << QJsonObject { { "delay_ms", 20000 } }
        << QByteArrayList { request, QByteArray(17 * 1024 * 1024, 'f') } << QList<int>()
        << QList<int>() << true;
    // With close and a delay there is no answer, only the close.
    QTest::newRow("delayed close")
        << QJsonObject { { "close", true }, { "delay_ms", 50 } } << QByteArrayList { request }
        << QList<int>() << QList<int>() << true;
}

void TestStandInServer::raw_exchanges()
{
    QFETCH(QJsonObject, step);
    QFETCH(QByteArrayList, writes);
    QFETCH(QList<int>, statuses);
    QFETCH(QList<int>, commands);
    QFETCH(bool, closes);
    // The row's step becomes the default entry, so every request in this slot gets it.
    QVERIFY(m_server.set_scenario(QJsonObject { { "default", step } }));

    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    QByteArray received;
    QList<RawAnswer> answers;
    // Each batch of bytes is appended, and every complete answer is taken off the front, leaving
    // any partial answer in received.
    connect(&socket, &QSslSocket::readyRead, this, [&] {
        received += socket.readAll();
        answers += take_answers(&received);
    });
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_server.port());
    QVERIFY(socket.waitForEncrypted(10000));
    const auto connected = [&] { return socket.state() == QAbstractSocket::ConnectedState; };
    for (const QByteArray &chunk : writes) {
        socket.write(chunk);
        // Waits up to 15 s until both the TLS layer and the plain buffer have written everything,
        // or until the connection has gone.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !connected() || socket.encryptedBytesToWrite() + socket.bytesToWrite() == 0;
            },
            15000));
        QTest::qWait(10); // lets the server read each piece on its own
    }
    QVERIFY(QTest::qWaitFor(
        [&] { return answers.size() >= statuses.size() && (!closes || !connected()); }, 15000));
    QCOMPARE(connected(), !closes);
    QList<int> got;
    QList<int> echoed;
    for (const RawAnswer &answer : answers) {
        got << answer.status;
        // Only 200 answers carry a KoRespond, so only their echoed commands are collected.
        if (answer.status == 200)
            echoed << respond_of(answer.body).cmd();
    }
    QCOMPARE(got, statuses);
    QCOMPARE(echoed, commands);
    // Nothing half-received may be left over: every byte must have belonged to a complete answer.
    QVERIFY(received.isEmpty());
}

QTEST_GUILESS_MAIN(TestStandInServer)
#include "tst_standin_server.moc"
