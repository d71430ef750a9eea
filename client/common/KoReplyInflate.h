#pragma once

#include <QByteArray>

// No answer of this protocol comes near this size, compressed or not: a reply must never be
// able to make the client allocate without bound.
constexpr qint64 kMaxReplyBodyBytes = 64ll * 1024 * 1024;

// Inflates a reply body sent with "Content-Encoding: zlib". `unzip_length` is the raw
// "Content-unzipLength" header, the inflated size the server announces. The body comes back
// unchanged when inflation fails: a missing or too small length, one beyond any real
// answer, or bad data.
QByteArray inflate_reply_body(const QByteArray &body, const QByteArray &unzip_length);

// What an HTTP Content-Encoding asks of the client.
enum class HttpBodyCoding {
    Plain, // none or "identity": the body is the answer
    Gzip, // "gzip" / "x-gzip"
    Deflate, // "deflate": zlib-wrapped, or raw deflate as some servers send it
    Other, // anything else (the protocol's own "zlib" included): not an HTTP coding
};
HttpBodyCoding http_body_coding(const QByteArray &content_encoding);

// Inflates a body sent with an HTTP gzip or deflate coding. True only when every stream in it
// ran to its marked end (for gzip: its CRC and length checked; zlib-wrapped deflate: its
// checksum) with nothing but whole streams in the body, and the result stays within
// kMaxReplyBodyBytes. A body cut anywhere is false, whatever ended the transfer.
bool inflate_http_body(const QByteArray &body, HttpBodyCoding coding, QByteArray *inflated);
