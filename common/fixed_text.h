// Text put together at compile time from constants, so that a path or a
// message that names a figure or a name writes each of them once.
#pragma once

#include <cstddef>

template <size_t Capacity>
struct FixedText {
    char chars[Capacity] = {};
    size_t length = 0;

    // Appends `text`; what does not fit (one byte stays for the end) is cut.
    constexpr FixedText &Append(const char *text)
    {
        while (*text != '\0' && length + 1 < Capacity)
            chars[length++] = *text++;
        return *this;
    }

    // Appends `value` in decimal.
    constexpr FixedText &Append(unsigned long value)
    {
        char digits[24] = {};
        size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count != 0 && length + 1 < Capacity)
            chars[length++] = digits[--count];
        return *this;
    }
};
