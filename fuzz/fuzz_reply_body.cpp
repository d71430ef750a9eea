// A reply body as the client handles it: the announced inflated length (the input up to its
// first newline), inflation, then the KoRespond parse. The same body also goes through the
// HTTP gzip and deflate inflation, which must never give more than the limit, nor an answer
// from a stream that did not reach its end.
#include "KoReplyInflate.h"
#include "kodata.pb.h"

#include <google/protobuf/stubs/logging.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Parse failures are expected by the thousand; logging them only slows the search.
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const int newline = input.indexOf('\n');
    const QByteArray length = newline < 0 ? QByteArray() : input.left(newline);
    const QByteArray body = input.mid(newline + 1);

    const QByteArray inflated = inflate_reply_body(body, length);
    if (inflated.size() > kMaxReplyBodyBytes)
        std::abort(); // the limit that keeps a reply from exhausting memory
    kodata::KoRespond respond;
    if (respond.ParseFromArray(inflated.constData(), inflated.size()))
        (void)respond.ByteSizeLong();

    for (const HttpBodyCoding coding : { HttpBodyCoding::Gzip, HttpBodyCoding::Deflate }) {
        QByteArray http_inflated;
        if (!inflate_http_body(body, coding, &http_inflated))
            continue;
        if (http_inflated.size() > kMaxReplyBodyBytes)
            std::abort();
        // A whole stream inflates the same however much of the input comes at a time; a body
        // one byte short is never whole, unless it was a stream followed by nothing at all.
        QByteArray shorter;
        if (!body.isEmpty() && inflate_http_body(body.left(body.size() - 1), coding, &shorter)
            && shorter.size() > http_inflated.size())
            std::abort();
        if (respond.ParseFromArray(http_inflated.constData(), http_inflated.size()))
            (void)respond.ByteSizeLong();
    }
    return 0;
}
