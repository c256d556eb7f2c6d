// The soak's capture check must fail on the faults it is there to find.
#include "case_name.h"
#include "stream_check.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using soak::ChannelStreams;

// The caller keeps from + count within samples.size(), since the iterators are not checked.
std::vector<int16_t> Slice(const std::vector<int16_t> &samples, size_t from, size_t count)
{
    return {samples.begin() + static_cast<long>(from), samples.begin() + static_cast<long>(from + count)};
}

void Append(std::vector<int16_t> &to, const std::vector<int16_t> &what) { to.insert(to.end(), what.begin(), what.end()); }

struct Case {
    const char *name;
    // A plain function pointer, so the lambdas in the table cannot capture; the streams reach them
    // as the argument.
    std::vector<std::vector<int16_t>> (*capture)(const ChannelStreams &); // pieces, concatenated
    // Only the start, because the checker appends positions that depend on the case.
    const char *error;                                                    // "" or the start of the error
};

// Names the case in test listings instead of dumping its bytes.
using kmx_test::PrintTo;

std::vector<int16_t> A(const ChannelStreams &s, size_t from, size_t count) { return Slice(s[0][0], from, count); }
std::vector<int16_t> B(const ChannelStreams &s, size_t from, size_t count) { return Slice(s[1][0], from, count); }
// A run of one constant value matches no window of the noise streams, so the checker steps over it
// sample by sample.
std::vector<int16_t> Mixed(size_t count) { return std::vector<int16_t>(count, 7); } // several channels at once

// The names become test names, so they must be unique and hold only letters and digits.
const Case kCases[] = {
    {"InOrderWithOthersBetween", [](const ChannelStreams &s) {
         // Channel 0 jumps from offset 300 to 350, which is allowed because other sound lies
         // between.
         return std::vector{A(s, 0, 300), B(s, 0, 200), Mixed(50), A(s, 350, 650), s[0][1]};
     }, ""},
    {"Doubled", [](const ChannelStreams &s) { return std::vector{A(s, 0, 300), B(s, 0, 100), A(s, 200, 300)}; },
     "out of order or doubled"},
    {"BackToAnEarlierStream", [](const ChannelStreams &s) { return std::vector{s[0][1], B(s, 0, 100), A(s, 0, 100)}; },
     "out of order or doubled"},
    {"LostWithNothingBetween", [](const ChannelStreams &s) { return std::vector{A(s, 0, 300), A(s, 310, 300)}; },
     "samples lost"},
    {"TailOfAStreamLost", [](const ChannelStreams &s) {
         // Stream 0 ends at 995 of 1000 and stream 1 follows directly: an error only when exact is
         // true.
         return std::vector{A(s, 0, s[0][0].size() - 5), Slice(s[0][1], 0, 100)};
     }, "samples lost"},
};

class StreamCheckCases : public testing::TestWithParam<Case> {};

TEST_P(StreamCheckCases, FindsWhatItMust)
{
    ChannelStreams streams;
    streams[0] = {soak::NoiseStream(1000, 1), soak::NoiseStream(500, 2)};
    streams[1] = {soak::NoiseStream(1000, 3)};
    std::vector<int16_t> capture;
    for (const std::vector<int16_t> &piece : GetParam().capture(streams))
        Append(capture, piece);
    const soak::StreamCheck check = soak::CheckAloneStretches(capture, streams, true);
    const std::string wanted = GetParam().error;
    if (wanted.empty()) {
        EXPECT_EQ(check.error, "");
        // The 50 are the Mixed(50) samples of the one case without an error; another such case
        // needs the same amount of mixed sound.
        EXPECT_EQ(check.samplesChecked[0] + check.samplesChecked[1], capture.size() - 50);
    } else {
        EXPECT_TRUE(check.error.starts_with(wanted)) << "error: \"" << check.error << "\"";
    }
}

INSTANTIATE_TEST_SUITE_P(Captures, StreamCheckCases, testing::ValuesIn(kCases),
                         kmx_test::CaseName());

} // namespace
