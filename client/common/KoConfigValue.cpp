#include "KoConfigValue.h"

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
    return std::atoi(m_text.c_str());
}

bool KoConfigValue::to_bool() const
{
    return to_int() > 0;
}
