// Setting conversions: any stored text reads as the number it starts with, clamped to int.
#include "KoConfigValue.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// What a stored text means, worked out digit by digit: blanks, a sign, decimal digits.
long long expected_number(const std::string &text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value <= LLONG_MAX / 100) // far beyond int already; stop growing
            value = value * 10 + (text[i] - '0');
    }
    value = negative ? -value : value;
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    // Stored texts come back from SQLite as C strings: they end at the first NUL.
    const std::string text = bytes.c_str();
    const KoConfigValue value(text);
    const long long expected = expected_number(text);
    if (value.to_int() != expected || value.to_bool() != (expected > 0))
        std::abort();
    if (value.to_string() != text)
        std::abort();

    if (size >= sizeof(int)) {
        int number;
        std::memcpy(&number, data, sizeof number);
        if (KoConfigValue(number).to_int() != number)
            std::abort();
    }
    return 0;
}
