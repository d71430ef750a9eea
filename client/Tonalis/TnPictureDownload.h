#pragma once

#include <QByteArray>
#include <QUrl>

// A notice picture's download, waited for in an event loop of its own (other events are
// served meanwhile). The reply is read as it arrives and never held beyond the size limit.
struct TnPictureDownload {
    enum class Outcome {
        Finished, // the reply ran to its end (any status, with or without error); or no web URL
        TimedOut, // the host had not finished within the time limit
        TooLarge, // the picture would be larger than the size limit: given up once that showed
        Interrupted, // the program is quitting
    };
    Outcome outcome = Outcome::Finished;
    // What a finished reply brought; empty for any other outcome and for a URL that is not a
    // web address (those are never fetched).
    QByteArray body;
};

// A plain GET for url: none of the API client's headers or cookies, the network layer's default
// TLS checks.
TnPictureDownload download_picture(const QUrl &url, int time_limit_ms, qint64 size_limit);

// Whether the URL is a web address (http or https), the only kind a notice may fetch or open.
bool is_web_url(const QUrl &url);
