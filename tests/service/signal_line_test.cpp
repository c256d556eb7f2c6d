/*
 * Checks the text and length that FormatSignalLine gives for ordinary, zero and negative numbers,
 * down to INT_MIN, whose magnitude does not fit an int.
 */
#include "signal_line.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

TEST(SignalLine, FormatsTheNumberWithoutStdio)
{
    const std::pair<int, const char *> cases[] = {
        {2, "vemo handler_signal signal:2\n"},   {15, "vemo handler_signal signal:15\n"},
        {0, "vemo handler_signal signal:0\n"},   {-3, "vemo handler_signal signal:-3\n"},
        {INT_MIN, "vemo handler_signal signal:-2147483648\n"},
    };
    for (const auto &[number, expected] : cases) {
        char line[64];
        const size_t length = FormatSignalLine(line, sizeof line, number);
        EXPECT_EQ(std::string(line, length), expected);
    }
    // A line too long for the buffer is cut, and the returned length is the buffer's size.
    char tiny[8];
    EXPECT_EQ(FormatSignalLine(tiny, sizeof tiny, 2), sizeof tiny);
}
