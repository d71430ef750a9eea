#include "KoConfigValue.h"

#include <climits>
#include <cstdlib>

KoConfigValue::KoConfigValue(const char *text)
    : m_text(text ? text : "")
{ }

KoConfigValue::KoConfigValue(const std::string &text)
    : m_text(text)
{ }

KoConfigValue::KoConfigValue(int value)
    : m_text(std::to_string(value))
{ }

KoConfigValue::KoConfigValue(bool value)
    : m_text(value ? "1" : "0")
{ }

int KoConfigValue::to_int() const
{
    // strtol reads what atoi reads (blanks, a sign, decimal digits) but says when the number
    // is out of range, where atoi's result is undefined; such a number is clamped so that it
    // keeps its sign.
    const long value = std::strtol(m_text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

bool KoConfigValue::to_bool() const
{
    return to_int() > 0;
}
