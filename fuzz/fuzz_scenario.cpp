// The stand-in server's scenario files: any JSON, then an answer planned from it.
#include "Scenario.h"

#include <google/protobuf/stubs/logging.h>

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Scenario scenario;
    QString error;
    const QByteArray json(reinterpret_cast<const char *>(data), static_cast<int>(size));
    if (scenario.parse(json, &error))
        (void)scenario.plan(nullptr);
    return 0;
}
