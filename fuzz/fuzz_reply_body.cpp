// A reply body as the client handles it: the announced inflated length (the input up to its
// first newline), inflation, then the KoRespond parse.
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
    return 0;
}
