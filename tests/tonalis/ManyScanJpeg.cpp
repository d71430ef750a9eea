#include "ManyScanJpeg.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

namespace {

const char kStartOfScan = '\xda';

uchar byte_at(const QByteArray &bytes, int at)
{
    return static_cast<uchar>(bytes.at(at));
}

// Where the entropy-coded data that starts at `at` ends: at the next marker that is neither a
// stuffed FF (FF 00) nor a restart marker.
int end_of_scan_data(const QByteArray &jpeg, int at)
{
    while (at + 1 < jpeg.size()) {
        const uchar next = byte_at(jpeg, at + 1);
        if (byte_at(jpeg, at) == 0xff && next != 0 && (next < 0xd0 || next > 0xd7))
            return at;
        ++at;
    }
    return jpeg.size();
}

} // namespace

QByteArray many_scan_jpeg(int width, int height, int repeats)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    if (!writer.write(image))
        return QByteArray();

    // Segments after the start of the image: FF, the marker, a length that counts itself.
    int at = 2;
    while (at + 4 <= jpeg.size() && byte_at(jpeg, at) == 0xff) {
        const int length = byte_at(jpeg, at + 2) << 8 | byte_at(jpeg, at + 3);
        if (jpeg.at(at + 1) != kStartOfScan) {
            at += 2 + length;
            continue;
        }
        // The scan header: its component count, the components, then the first coefficient.
        const int components = byte_at(jpeg, at + 4);
        const int first_coefficient = byte_at(jpeg, at + 5 + 2 * components);
        const int end = end_of_scan_data(jpeg, at + 2 + length);
        if (first_coefficient != 0)
            return jpeg.insert(end, jpeg.mid(at, end - at).repeated(repeats));
        at = end;
    }
    return QByteArray();
}

int jpeg_scans(const QByteArray &jpeg)
{
    return jpeg.count(QByteArray("\xff\xda", 2));
}
