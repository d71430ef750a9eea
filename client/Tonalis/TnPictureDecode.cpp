#include "TnPictureDecode.h"

#include <QEventLoop>
#include <QImageReader>
#include <QThread>

#include <atomic>
#include <cstring>
#include <memory>

namespace {

// The picture's bytes as the decoder reads them, a few KiB at a time: a QBuffer would be handed
// to some decoders whole, out of reach. Once the wait is given up every read fails, and the
// decoder finds its input at an end (a JPEG decoder then takes the rest as missing, a PNG
// decoder stops with a read error).
class PictureSource : public QIODevice {
public:
    PictureSource(const QByteArray &bytes, const std::atomic<bool> &given_up)
        : m_bytes(bytes)
        , m_given_up(given_up)
    {
    }
    qint64 size() const override { return m_bytes.size(); }

protected:
    qint64 readData(char *data, qint64 max_size) override
    {
        if (m_given_up.load())
            return -1;
        const qint64 count = qMin(max_size, m_bytes.size() - pos());
        if (count <= 0)
            return 0;
        memcpy(data, m_bytes.constData() + pos(), static_cast<size_t>(count));
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray m_bytes;
    const std::atomic<bool> &m_given_up;
};

struct DecodeJob {
    QByteArray bytes;
    QByteArray format;
    QSize scaled_size;
    std::atomic<bool> given_up { false };
    QImage image;
};

} // namespace

QImage decode_picture(const QByteArray &bytes, const QByteArray &format, const QSize &scaled_size)
{
    auto job = std::make_shared<DecodeJob>();
    job->bytes = bytes;
    job->format = format;
    job->scaled_size = scaled_size;
    std::unique_ptr<QThread> thread(QThread::create([job] {
        PictureSource source(job->bytes, job->given_up);
        // Unbuffered: nothing read ahead outlives the wait.
        source.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        QImageReader reader(&source, job->format);
        if (job->scaled_size.isValid())
            reader.setScaledSize(job->scaled_size);
        job->image = reader.read();
    }));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    // Ends when the decoder is done, or at once when the application is quitting (its exit ends
    // every event loop, and one begun after it returns at once).
    loop.exec();
    if (!thread->isFinished())
        job->given_up = true;
    thread->wait();
    if (job->given_up)
        return QImage();
    return job->image;
}
