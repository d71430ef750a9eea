#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// One HTTP/1.1 request as it arrived.
struct HttpRequest {
    QByteArray method;
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers; // in the order received, names as sent
    QByteArray body;
    bool keep_alive = true;
};

// Far above anything the clients send; a guard against a runaway peer.
constexpr int kMaxHeaderBytes = 64 * 1024;
constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;

struct HttpParseResult {
    enum Outcome { Incomplete, Complete, Bad };
    Outcome outcome = Incomplete;
    // Bytes at the front of the buffer this call used up: the empty lines before the request
    // line and, when complete, the whole request.
    int consumed = 0;
    // When bad: the status to refuse with, and the bytes of the refused request still to come
    // (-1: unknown).
    int status = 400;
    qint64 body_left = -1;
};

// Reads the first request from the bytes received so far. The head ends at the first empty
// line; lines end in CRLF or, from lax peers, a bare LF. Empty lines before a request line
// (left over after a body) are skipped. Requests with "Transfer-Encoding" are refused (501):
// every client here sends a length.
HttpParseResult parse_http_request(const QByteArray &buffer, HttpRequest *request);
