// The stand-in server's request parser over arbitrary bytes, pipelined requests included.
#include "HttpRequestParser.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray buffer(reinterpret_cast<const char *>(data), static_cast<int>(size));
    // Each pass parses the next request from what earlier ones left, ending at an incomplete or
    // bad one.
    for (;;) {
        HttpRequest request;
        const HttpParseResult result = parse_http_request(buffer, &request);
        if (result.consumed < 0 || result.consumed > buffer.size())
            std::abort();
        if (result.outcome != HttpParseResult::Complete) {
            // A rejected request must carry a 4xx or 5xx status.
            if (result.outcome == HttpParseResult::Bad
                && (result.status < 400 || result.status > 599))
                std::abort();
            return 0;
        }
        // Consuming nothing would loop forever; a complete request also needs a method and a
        // bounded body.
        if (result.consumed == 0 || request.method.isEmpty() || request.body.size() > kMaxBodyBytes)
            std::abort();
        buffer.remove(0, result.consumed);
    }
}
