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
