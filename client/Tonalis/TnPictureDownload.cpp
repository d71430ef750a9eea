#include "TnPictureDownload.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace {

// What the network layer may hold for a reply before this side has read it: the body then
// waits in the kernel, so memory stays bounded however fast the host sends.
constexpr qint64 kReadBufferBytes = 256 * 1024;

} // namespace

bool is_web_url(const QUrl &url)
{
    return url.isValid()
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

TnPictureDownload download_picture(const QUrl &url, int time_limit_ms, qint64 size_limit)
{
    using Outcome = TnPictureDownload::Outcome;
    TnPictureDownload download;
    if (!is_web_url(url))
        return download;
    QNetworkAccessManager manager;
    QEventLoop loop;
    QNetworkReply *reply = manager.get(QNetworkRequest(url));
    reply->setReadBufferSize(kReadBufferBytes);
    bool timed_out = false;
    bool too_large = false;
    auto give_up = [reply, &loop](bool &why) {
        why = true;
        reply->abort();
        if (loop.isRunning())
            loop.quit();
    };
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, reply, [&] { give_up(timed_out); });
    // An announced length beyond the limit ends the download before any of the body is read.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > size_limit)
            give_up(too_large);
    });
    auto take_arrived = [&] {
        if (too_large || timed_out)
            return;
        if (download.body.size() + reply->bytesAvailable() > size_limit)
            give_up(too_large);
        else
            download.body += reply->readAll();
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, take_arrived);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    limit.start(time_limit_ms);
    if (!reply->isFinished())
        loop.exec();
    if (reply->isFinished() && !timed_out && !too_large)
        take_arrived();

    if (too_large)
        download.outcome = Outcome::TooLarge;
    else if (timed_out)
        download.outcome = Outcome::TimedOut;
    else if (!reply->isFinished())
        // The loop ended without the reply: the application is quitting (its exit ends every
        // event loop). The rest is not waited for.
        download.outcome = Outcome::Interrupted;
    if (download.outcome != Outcome::Finished) {
        reply->abort();
        download.body.clear();
    }
    return download;
}
