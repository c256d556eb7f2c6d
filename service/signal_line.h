// The handler's first line, formatted without stdio so that a signal handler
// may use it.
#pragma once

#include <cerrno>
#include <cstddef>

// Writes "vemo handler_signal signal:<n>\n" into `out` (no terminating zero)
// and returns its length; a line that does not fit is cut at `capacity`.
inline size_t FormatSignalLine(char *out, size_t capacity, int signalNumber)
{
    static const char kPrefix[] = "vemo handler_signal signal:";
    size_t length = 0;
    auto put = [&](char c) {
        if (length < capacity)
            out[length++] = c;
    };
    for (const char *p = kPrefix; *p != '\0'; ++p)
        put(*p);
    // Digits of the magnitude, in unsigned arithmetic so that INT_MIN works.
    unsigned magnitude = signalNumber < 0 ? 0u - static_cast<unsigned>(signalNumber) : static_cast<unsigned>(signalNumber);
    char digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (signalNumber < 0)
        put('-');
    while (count > 0)
        put(digits[--count]);
    put('\n');
    return length;
}
