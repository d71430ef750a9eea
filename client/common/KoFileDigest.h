#pragma once

#include <QIODevice>
#include <QString>

#include <atomic>

// The lower-case hex MD5 of a file's bytes, up to the size it had when the call began.
// Empty when the file cannot be opened or a read fails, so an unreadable file never passes
// for a different one. Once `stop` (when given) is set, the hashing ends between two reads with an
// empty digest: a scan that is given up does not read a large file to its end.
QString file_md5(const QString &path, const std::atomic<bool> *stop = nullptr);

// The same for the first size bytes of an open device. A device that ends sooner gives the
// digest of what it had; one that reports a read error gives an empty string.
QString file_md5(QIODevice &device, qint64 size, const std::atomic<bool> *stop = nullptr);
