/*
 * Computes the lower-case hex MD5 of a device's first bytes, reading at most 10 KiB at a time and
 * giving up when asked. The path form fixes the size before opening and hands the file to the
 * device form.
 */
#include "KoFileDigest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace {
constexpr qint64 kChunkBytes = 10240;
} // namespace

QString file_md5(QIODevice &device, qint64 size, const std::atomic<bool> *stop)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    // One buffer is reused for every read, and the hash takes only the bytes each read returned.
    QByteArray buffer(static_cast<int>(kChunkBytes), Qt::Uninitialized);
    qint64 remaining = size;
    while (remaining > 0) {
        // The stop flag is checked before each read, so giving up waits for at most one chunk.
        if (stop && stop->load(std::memory_order_relaxed))
            return QString();
        const qint64 got = device.read(buffer.data(), qMin(remaining, kChunkBytes));
        if (got < 0)
            return QString();
        if (got == 0)
            break; // the file shrank after its size was taken
        hash.addData(buffer.constData(), static_cast<int>(got));
        remaining -= got;
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString file_md5(const QString &path, const std::atomic<bool> *stop)
{
    // The size comes first: bytes appended while hashing are left out.
    const qint64 size = QFileInfo(path).size();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return file_md5(file, size, stop);
}
