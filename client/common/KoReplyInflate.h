#pragma once

#include <QByteArray>

// Inflates a reply body sent with "Content-Encoding: zlib". `unzip_length` is the raw
// "Content-unzipLength" header, the inflated size the server announces. The body comes back
// unchanged when inflation fails: a missing or too small length, one beyond any real
// answer, or bad data.
QByteArray inflate_reply_body(const QByteArray &body, const QByteArray &unzip_length);
