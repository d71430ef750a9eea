#include "XvfbScreenFile.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace xvfbscreen {

namespace {

// The fields of an XWD file's header that say where the pixels are and how they are laid out:
// big-endian 32-bit numbers, in this order from the start of the file.
enum Field {
    kHeaderSize = 0,
    kFormat = 2,
    kDepth = 3,
    kWidth = 4,
    kHeight = 5,
    kByteOrder = 7,
    kBitsPerPixel = 11,
    kBytesPerLine = 12,
    kRedMask = 14,
    kGreenMask = 15,
    kBlueMask = 16,
    kColours = 19,
    kFieldCount = 25,
};
constexpr quint32 kZPixmap = 2;
constexpr quint32 kLsbFirst = 0;
// One colour map entry: pixel (4), red, green, blue (2 each), flags and a pad byte.
constexpr qint64 kColourSize = 12;
// Larger than any screen Xvfb makes; guards against a damaged header.
constexpr quint32 kMostPixels = 16384;

QImage failed(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return QImage();
}

} // namespace

QImage read(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed(error, QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    const QByteArray head = file.read(kFieldCount * 4);
    if (head.size() != kFieldCount * 4)
        return failed(error, QStringLiteral("%1 is too short for an XWD header").arg(path));
    const auto field = [&head](Field which) {
        return qFromBigEndian<quint32>(head.constData() + which * 4);
    };
    const quint32 width = field(kWidth);
    const quint32 height = field(kHeight);
    const quint32 per_line = field(kBytesPerLine);
    if (field(kFormat) != kZPixmap || field(kDepth) != 24 || field(kBitsPerPixel) != 32
        || field(kByteOrder) != kLsbFirst || field(kRedMask) != 0xff0000
        || field(kGreenMask) != 0xff00 || field(kBlueMask) != 0xff || width == 0 || height == 0
        || width > kMostPixels || height > kMostPixels || per_line < width * 4)
        return failed(error, QStringLiteral("%1 is no 24-bit TrueColor screen of 32-bit pixels")
                                 .arg(path));
    const qint64 pixels_at = qint64(field(kHeaderSize)) + qint64(field(kColours)) * kColourSize;
    if (!file.seek(pixels_at))
        return failed(error, QStringLiteral("%1 ends before its pixels").arg(path));
    const QByteArray pixels = file.read(qint64(per_line) * height);
    if (pixels.size() != qint64(per_line) * height)
        return failed(error, QStringLiteral("%1 ends within its pixels").arg(path));
    // Little-endian 0x00RRGGBB words: QImage's RGB32 once the unused byte is ignored.
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (quint32 y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(int(y)));
        const char *from = pixels.constData() + qint64(per_line) * y;
        for (quint32 x = 0; x < width; ++x)
            line[x] = 0xff000000u | qFromLittleEndian<quint32>(from + x * 4);
    }
    return image;
}

} // namespace xvfbscreen
