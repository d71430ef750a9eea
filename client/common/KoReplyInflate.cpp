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
