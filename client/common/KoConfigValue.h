#pragma once

#include <string>

// One setting value. Every value is kept and stored as text, with no type tag: numbers in
// decimal, switches as "1" and "0". Reading it as another type than it was written gives
// what the text reads as.
class KoConfigValue {
public:
    KoConfigValue(const char *text);
    KoConfigValue(const std::string &text);
    KoConfigValue(int value);
    KoConfigValue(bool value);

    // The leading decimal integer, as atoi reads it; 0 for an empty or non-numeric text. A
    // number beyond int is clamped to INT_MAX or INT_MIN.
    int to_int() const;
    // True only for a text that starts with a positive number.
    bool to_bool() const;
    std::string to_string() const { return m_text; }

private:
    std::string m_text;
};
