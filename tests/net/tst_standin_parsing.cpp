// The stand-in server's parsers fed bytes directly: HTTP requests and scenario numbers.
#include "HttpRequestParser.h"
#include "Scenario.h"

#include <QtTest>

// Feeds raw bytes straight to parse_http_request and to Scenario's parse and plan, with no
// connection involved, so each parsing rule is checked on its own.
class TestStandInParsing : public QObject {
    Q_OBJECT
private slots:
    void parses_requests_data();
    void parses_requests();
    void skips_megabytes_of_blank_lines_at_once();
    void scenario_unzip_length_data();
    void scenario_unzip_length();
    void scenario_gzip_data();
    void scenario_gzip();
};

// Each row gives the bytes, the expected outcome, how many bytes the parser reports as consumed,
// the status for Bad rows and the body for Complete ones. Consumed counts leading blank lines plus
// the first whole request, and it stays 0 until a request is complete or refused.
void TestStandInParsing::parses_requests_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("consumed");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    // 44 bytes in all: a 20-byte start line, a 19-byte Content-Length line, the 2-byte empty line
    // and the 3-byte body.
    const QByteArray post = "POST /api HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
    QTest::newRow("complete") << post << int(HttpParseResult::Complete) << post.size() << 0
                              << QByteArray("abc");
    // The five bytes \r\n, \n and \r\n are skipped and counted, so consumed is 44 + 5 = 49.
    QTest::newRow("blank lines before it")
        << QByteArray("\r\n\n\r\n") + post << int(HttpParseResult::Complete) << post.size() + 5 << 0
        << QByteArray("abc");
    // With two requests back to back only the first is taken, and the second's 44 bytes are left
    // for a later call.
    QTest::newRow("pipelined: first only")
        << post + post << int(HttpParseResult::Complete) << post.size() << 0 << QByteArray("abc");
    // One body byte short: the result is Incomplete and nothing is consumed, so the caller keeps
    // the whole buffer.
    QTest::newRow("body still coming")
        << post.left(post.size() - 1) << int(HttpParseResult::Incomplete) << 0 << 0 << QByteArray();
    // The \n and the \r\n are dropped as blank lines, 3 bytes, while the final lone \r is kept
    // because it may start a \r\n still to come.
    QTest::newRow("only blank lines so far")
        << QByteArray("\n\r\n\r") << int(HttpParseResult::Incomplete) << 3 << 0 << QByteArray();
    QTest::newRow("bad start line")
        << QByteArray("HELLO\r\n\r\n") << int(HttpParseResult::Bad) << 0 << 400 << QByteArray();
    QTest::newRow("chunked") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
                             << int(HttpParseResult::Bad) << 0 << 501 << QByteArray();
    QTest::newRow("negative length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n")
                                     << int(HttpParseResult::Bad) << 0 << 400 << QByteArray();
    // A declared length this large is refused with 413 from the head alone, before any body byte
    // arrives.
    QTest::newRow("body too large")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n")
        << int(HttpParseResult::Bad) << 0 << 413 << QByteArray();
    // The head never reaches its empty line, yet it is refused with 431: its size is checked
    // before the end of the head is found.
    QTest::newRow("head too large") << QByteArray("GET / HTTP/1.1\r\nX: ") + QByteArray(70000, 'x')
                                    << int(HttpParseResult::Bad) << 0 << 431 << QByteArray();
}

// Status is compared only for Bad rows, and method and body only for Complete ones, since every
// Complete row carries the POST.
void TestStandInParsing::parses_requests()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, outcome);
    QFETCH(int, consumed);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    HttpRequest request;
    const HttpParseResult result = parse_http_request(bytes, &request);
    QCOMPARE(int(result.outcome), outcome);
    QCOMPARE(result.consumed, consumed);
    if (outcome == HttpParseResult::Bad)
        QCOMPARE(result.status, status);
    if (outcome == HttpParseResult::Complete) {
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.body, body);
    }
}

// 8 MiB of \n followed by 1024 \r\n pairs, 8388608 + 2048 bytes, must all be counted as consumed
// in one call, ahead of the 21-byte GET.
void TestStandInParsing::skips_megabytes_of_blank_lines_at_once()
{
    // While an answer is held up to 16 MiB may pile up; removing the blank lines one by one
    // took minutes for this much.
    const QByteArray blanks = QByteArray(8 * 1024 * 1024, '\n') + QByteArray("\r\n").repeated(1024);
    const QByteArray get = "GET /api HTTP/1.1\r\n\r\n";
    HttpRequest request;
    const HttpParseResult result = parse_http_request(blanks + get, &request);
    QCOMPARE(int(result.outcome), int(HttpParseResult::Complete));
    QCOMPARE(result.consumed, blanks.size() + get.size());
    QCOMPARE(request.target, QByteArray("/api"));
}

// An empty header column means the scenario must be refused. Otherwise the announced header must
// repeat the number's text unchanged, as it does for 2^53. Exponents, values past 2^64, negatives
// and fractions are all refused.
void TestStandInParsing::scenario_unzip_length_data()
{
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QByteArray>("header"); // empty: refused

    QTest::newRow("zero") << QByteArray("0") << QByteArray("0");
    QTest::newRow("whole") << QByteArray("99999") << QByteArray("99999");
    QTest::newRow("two to the 53")
        << QByteArray("9007199254740992") << QByteArray("9007199254740992");
    QTest::newRow("huge") << QByteArray("1e30") << QByteArray();
    QTest::newRow("two to the 64") << QByteArray("18446744073709551616") << QByteArray();
    QTest::newRow("negative") << QByteArray("-1") << QByteArray();
    QTest::newRow("fraction") << QByteArray("1.5") << QByteArray();
}

void TestStandInParsing::scenario_unzip_length()
{
    QFETCH(QByteArray, number);
    QFETCH(QByteArray, header);

    Scenario scenario;
    QString error;
    // The number is spliced in as raw JSON text, so it reaches the parser as a number literal and
    // not as a string; respond is empty and zlib is on.
    const bool ok = scenario.parse(
        R"({"default":{"respond":"","zlib":true,"unzip_length":)" + number + "}}", &error);
    QCOMPARE(ok, !header.isEmpty());
    if (!ok) {
        QVERIFY2(error.contains(QLatin1String("default.unzip_length")), qPrintable(error));
        return;
    }
    // plan with a null request builds the reply that the default entry gives.
    const PlannedReply reply = scenario.plan(nullptr);
    QVERIFY(reply.headers.contains(HttpHeader("Content-unzipLength", header)));
}

// Rows pair scenario keys with the key the error must name: gzip excludes zlib, gzip_flush_after
// needs gzip and must not be negative, and cut_at_flush needs a flush point. Only the row that
// both flushes and cuts expects a shortened body.
void TestStandInParsing::scenario_gzip_data()
{
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<QString>("refused"); // the key the error names; empty: taken
    QTest::addColumn<bool>("cut"); // the body is cut short of its whole
    QTest::newRow("gzip") << QByteArray(R"("gzip":true)") << QString() << false;
    QTest::newRow("flushed, cut at the flush")
        << QByteArray(R"("gzip":true,"gzip_flush_after":2,"cut_at_flush":true)") << QString()
        << true;
    QTest::newRow("with zlib") << QByteArray(R"("gzip":true,"zlib":true)") << "default.gzip"
                               << false;
    QTest::newRow("flush without gzip")
        << QByteArray(R"("gzip_flush_after":2)") << "default.gzip_flush_after" << false;
    QTest::newRow("negative flush")
        << QByteArray(R"("gzip":true,"gzip_flush_after":-1)") << "default.gzip_flush_after"
        << false;
    QTest::newRow("cut without a flush")
        << QByteArray(R"("gzip":true,"cut_at_flush":true)") << "default.cut_at_flush" << false;
}

void TestStandInParsing::scenario_gzip()
{
    QFETCH(QByteArray, keys);
    QFETCH(QString, refused);
    QFETCH(bool, cut);

    Scenario scenario;
    QString error;
    // The respond text is a KoRespond in text form, and the row's keys are appended after it
    // inside the default entry.
    const bool ok = scenario.parse(
        R"({"default":{"respond":"cmd: CMD_ANCHOR_GET_MENU err: ERROR_OK errMsg: \"ok\"",)" + keys
            + "}}",
        &error);
    QCOMPARE(ok, refused.isEmpty());
    if (!ok) {
        // The error must begin with the refused key followed by a colon, not merely mention it.
        QVERIFY2(error.startsWith(refused + ':'), qPrintable(error));
        return;
    }
    const PlannedReply reply = scenario.plan(nullptr);
    QVERIFY(reply.headers.contains(HttpHeader("Content-Encoding", "gzip")));
    QVERIFY(reply.body.startsWith("\x1f\x8b")); // the gzip magic
    // cut_after stays negative when nothing is cut. When a cut is set, it must lie past the
    // 10-byte gzip header and before the end of the body, so the answer stops inside the
    // compressed data.
    QCOMPARE(reply.cut_after >= 0, cut);
    if (cut)
        QVERIFY(reply.cut_after > 10 && reply.cut_after < reply.body.size());
}

QTEST_GUILESS_MAIN(TestStandInParsing)
#include "tst_standin_parsing.moc"
