#include "KoReplyInflate.h"

#include <zlib.h>

namespace {

// zlib cannot inflate more than 1032 bytes out of one.
constexpr quint64 kMaxZlibRatio = 1032;

} // namespace

QByteArray inflate_reply_body(const QByteArray &body, const QByteArray &unzip_length)
{
    // A missing or malformed header reads as 0, which only an empty payload satisfies.
    const quint64 announced = unzip_length.toULongLong();
    if (announced > static_cast<quint64>(kMaxReplyBodyBytes)
        || announced > kMaxZlibRatio * static_cast<quint64>(body.size()))
        return body;
    QByteArray inflated(static_cast<int>(announced), Qt::Uninitialized);
    uLongf size = static_cast<uLongf>(announced);
    if (uncompress(reinterpret_cast<Bytef *>(inflated.data()), &size,
            reinterpret_cast<const Bytef *>(body.constData()), static_cast<uLong>(body.size()))
        != Z_OK)
        return body;
    inflated.resize(static_cast<int>(size));
    return inflated;
}

HttpBodyCoding http_body_coding(const QByteArray &content_encoding)
{
    const QByteArray coding = content_encoding.trimmed().toLower();
    if (coding.isEmpty() || coding == "identity")
        return HttpBodyCoding::Plain;
    if (coding == "gzip" || coding == "x-gzip")
        return HttpBodyCoding::Gzip;
    if (coding == "deflate")
        return HttpBodyCoding::Deflate;
    return HttpBodyCoding::Other;
}

namespace {

// One pass of zlib over the whole body with the given window bits. Each stream must end with
// Z_STREAM_END; gzip members may follow one another, as the format allows.
bool inflate_streams(const QByteArray &body, int window_bits, bool members, QByteArray *out)
{
    z_stream stream = {};
    if (inflateInit2(&stream, window_bits) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.constData()));
    stream.avail_in = static_cast<uInt>(body.size());
    // Grown as output comes, never sized by anything the server says.
    constexpr int kStep = 64 * 1024;
    QByteArray result;
    bool whole = false;
    for (;;) {
        if (result.size() >= kMaxReplyBodyBytes)
            break;
        const int room = static_cast<int>(qMin<qint64>(kStep, kMaxReplyBodyBytes - result.size()));
        const int before = result.size();
        result.resize(before + room);
        stream.next_out = reinterpret_cast<Bytef *>(result.data() + before);
        stream.avail_out = static_cast<uInt>(room);
        const int code = inflate(&stream, Z_NO_FLUSH);
        result.resize(before + room - static_cast<int>(stream.avail_out));
        if (code == Z_STREAM_END) {
            if (stream.avail_in == 0) {
                whole = true;
                break;
            }
            if (!members || inflateReset(&stream) != Z_OK)
                break;
            continue;
        }
        // Z_BUF_ERROR with input left only means the output was full; without input left the
        // stream was cut.
        if (code != Z_OK && !(code == Z_BUF_ERROR && stream.avail_in != 0 && stream.avail_out == 0))
            break;
        if (stream.avail_in == 0 && stream.avail_out != 0)
            break; // all input taken, no end in it
    }
    inflateEnd(&stream);
    if (whole)
        *out = result;
    return whole;
}

} // namespace

bool inflate_http_body(const QByteArray &body, HttpBodyCoding coding, QByteArray *inflated)
{
    switch (coding) {
    case HttpBodyCoding::Plain:
        *inflated = body;
        return true;
    case HttpBodyCoding::Gzip:
        return inflate_streams(body, 16 + MAX_WBITS, true, inflated);
    case HttpBodyCoding::Deflate: {
        // A zlib header is two bytes whose big-endian value is a multiple of 31, method 8.
        const bool wrapped = body.size() >= 2 && (static_cast<uchar>(body.at(0)) & 0x0f) == 8
            && ((static_cast<uchar>(body.at(0)) << 8) | static_cast<uchar>(body.at(1))) % 31 == 0;
        return inflate_streams(body, wrapped ? MAX_WBITS : -MAX_WBITS, false, inflated);
    }
    case HttpBodyCoding::Other:
        break;
    }
    return false;
}
