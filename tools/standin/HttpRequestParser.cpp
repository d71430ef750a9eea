/*
 * Splits the first HTTP/1.1 request off the bytes received so far, in three steps: it skips empty
 * lines, finds the empty line that ends the head, then checks the request line and headers and
 * waits for the whole body. Each call starts again from the front of the buffer; consumed tells
 * the caller how many bytes to drop, and a Bad outcome carries the status to refuse with.
 */
#include "HttpRequestParser.h"

HttpParseResult parse_http_request(const QByteArray &buffer, HttpRequest *request)
{
    HttpParseResult result;
    // One pass over the empty lines before the request: a peer may send megabytes of them.
    int start = 0;
    for (;;) {
        if (start < buffer.size() && buffer.at(start) == '\n') {
            start += 1;
        } else if (start + 1 < buffer.size() && buffer.at(start) == '\r'
            && buffer.at(start + 1) == '\n') {
            start += 2;
        } else {
            break;
        }
    }
    result.consumed = start;

    int head_end = -1;
    int body_start = -1;
    for (int pos = start;;) {
        const int newline = buffer.indexOf('\n', pos);
        if (newline < 0)
            break;
        // A line that is empty, or holds only '\r', ends the head.
        if (newline == pos || (newline == pos + 1 && buffer.at(pos) == '\r')) {
            head_end = pos;
            body_start = newline + 1;
            break;
        }
        pos = newline + 1;
    }
    // With no end of head yet, the result is Incomplete until more than kMaxHeaderBytes have
    // arrived after the skipped lines; a head found but longer than that is always Bad.
    if (head_end < 0 || body_start - start > kMaxHeaderBytes) {
        if (buffer.size() - start > kMaxHeaderBytes) {
            result.outcome = HttpParseResult::Bad;
            result.status = 431;
        }
        return result;
    }
    // Set up front, so that each early return below refuses with 400 unless it sets another
    // status.
    result.outcome = HttpParseResult::Bad;
    const QList<QByteArray> lines = buffer.mid(start, head_end - start).trimmed().split('\n');
    const QList<QByteArray> start_line = lines.first().trimmed().split(' ');
    if (start_line.size() != 3 || !start_line.at(2).startsWith("HTTP/1."))
        return result;
    request->method = start_line.at(0);
    request->target = start_line.at(1);
    // HTTP/1.0 defaults to closing; a Connection header below can still change that.
    request->keep_alive = start_line.at(2) != "HTTP/1.0";
    qint64 content_length = 0;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon <= 0)
            return result;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request->headers.append(qMakePair(name, value));
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            content_length = value.toLongLong(&ok);
            if (!ok || content_length < 0)
                return result;
        } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            result.status = 501;
            return result;
        } else if (name.compare("Connection", Qt::CaseInsensitive) == 0) {
            request->keep_alive = value.compare("close", Qt::CaseInsensitive) != 0;
        }
    }
    if (content_length > kMaxBodyBytes) {
        result.status = 413;
        // The part of the announced body not yet received: a length of 20 MiB with 1 MiB of it
        // buffered leaves 19 MiB for the caller to read and drop.
        result.body_left = content_length - (buffer.size() - body_start);
        return result;
    }
    const qint64 total = body_start + content_length;
    if (buffer.size() < total) {
        result.outcome = HttpParseResult::Incomplete;
        return result;
    }
    request->body = buffer.mid(body_start, static_cast<int>(content_length));
    result.outcome = HttpParseResult::Complete;
    // Counted from the front of the buffer, so it includes the skipped empty lines.
    result.consumed = static_cast<int>(total);
    return result;
}
