// The mixer's passes over an in-memory area: one table of cases.
#include "case_name.h"
#include "mixer.h"
#include "output_capture.h"
#include "service_unit_fixture.h"

#include <array>

namespace {

// What a channel holds before the first pass. Idle is the default because samples in an Idle
// channel are mixed like any others, so most cases need no status.
struct ChannelSetup {
    std::vector<int16_t> samples;
    uint8_t status = Idle;
};

// What a channel must hold after the last pass. A remainder is expected at the front of the
// buffer, since a pass moves what it did not take down to samples[0].
struct ChannelAfter {
    std::vector<int16_t> waiting; // what is left, from samples[0]
    uint8_t status;
    int stoppedPosts;
};

struct PassCase {
    const char *name;
    std::array<ChannelSetup, 4> setup;
    // An empty list means that even the first pass gives nothing, as when the only samples belong
    // to a paused channel that keeps them.
    std::vector<std::vector<int16_t>> frames; // the frame of each pass, in order
    std::array<ChannelAfter, 4> after;
    // false: every channel played in the pass before (its stream goes on);
    // true: the streams start with the first pass.
    bool starting = false;
    // At 0 the shortest stream alone sets the length of a pass.
    int leastLength = 0; // MixPass's least length for every pass
};

using kmx_test::PrintTo;

// Copies the half-open range [from, to), so neighbouring slices share a bound without repeating a
// sample. It needs from <= to <= samples.size(); nothing here checks that.
std::vector<int16_t> Slice(const std::vector<int16_t> &samples, size_t from, size_t to)
{
    return std::vector<int16_t>(samples.begin() + static_cast<long>(from), samples.begin() + static_cast<long>(to));
}

// The ramps start at different values, so a sample taken from the wrong channel or the wrong
// position changes the sum. They are small enough that the sums built by FirstWith stay inside
// int16_t.
const std::vector<int16_t> kRamp1500 = Ramp(1500, -700);
const std::vector<int16_t> kRamp1200 = Ramp(1200, 100);
const std::vector<int16_t> kRamp500 = Ramp(500, -250);
const ChannelAfter kEmptyIdle{{}, Idle, 0};
const std::vector<int16_t> kRamp2048 = Ramp(2048, -1000);
const std::vector<int16_t> kRamp300 = Ramp(300, 3000);

// The first `length` samples of kRamp2048 (none when 0) with `shorter` added
// over their first samples.
std::vector<int16_t> FirstWith(size_t length, std::initializer_list<std::vector<int16_t>> shorter)
{
    std::vector<int16_t> frame = Slice(kRamp2048, 0, length);
    for (const std::vector<int16_t> &add : shorter) {
        // Growing with zeros lets a length of 0 build a frame from the added streams alone. With a
        // longer base, the samples past an added stream keep the base's values.
        if (frame.size() < add.size())
            frame.resize(add.size(), 0);
        // This adds without a clamp, unlike the mixer, so it only fits inputs whose sums stay in
        // range, such as -1000 + 3000 = 2000 for the first samples of kRamp2048 and kRamp300.
        for (size_t j = 0; j < add.size(); ++j)
            frame[j] = static_cast<int16_t>(frame[j] + add[j]);
    }
    return frame;
}

// Builds the table for MixerPass. The setup and after arrays are indexed by channel number, and
// each frame's size is also the length that its pass must return. A frame holds at most 1024
// samples, so 1500 waiting samples come out as 1024 and then 476.
std::vector<PassCase> Cases()
{
    // The order of the adds shows in the clamping cases: 30000 + 30000 clamps to 32767 and channel
    // 1's -20000 then leaves 12767, where a single clamp at the end would give 32767. The ducking
    // case shows the rounding: beside 10 from channel 0, a sample of -1 stays -1 and gives 9, 3
    // becomes 0 and gives 10, and -5 becomes -2 and gives 8.
    return {
        {"OnlyChannel1GivesItsSamplesUnchanged",
         {{{}, {kRamp500}, {}, {}}},
         {kRamp500},
         {kEmptyIdle, kEmptyIdle, kEmptyIdle, kEmptyIdle}},
        {"ABufferOfMoreThanAFrameGivesTheRestNextPass",
         {{{}, {}, {}, {kRamp1500}}},
         {Slice(kRamp1500, 0, 1024), Slice(kRamp1500, 1024, 1500)},
         {kEmptyIdle, kEmptyIdle, kEmptyIdle, kEmptyIdle}},
        {"Channel0PlayingDucksChannel3ToAQuarterRoundedDown",
         {{{{10, 10, 10, 10, 10}}, {}, {}, {{4000, -4000, -1, 3, -5}}}},
         {{1010, -990, 9, 10, 8}},
         {kEmptyIdle, kEmptyIdle, kEmptyIdle, kEmptyIdle}},
        {"Channel1IsNeverDucked",
         {{{{1}}, {{4000, 4000}}, {{4000}}, {}}},
         {{1 + 4000 + 1000}, {4000}},
         {kEmptyIdle, kEmptyIdle, kEmptyIdle, kEmptyIdle}},
        {"PausedChannel0DoesNotDuck",
         {{{{1, 1}, Paused}, {}, {{400, 400, 400}}, {{800, 800, 800}}}},
         {{1201, 1201, 1200}},
         {ChannelAfter{{}, Paused, 0}, kEmptyIdle, kEmptyIdle, kEmptyIdle}},
        {"ClampingAfterEveryChannelDependsOnTheOrder",
         {{{}, {{-20000}}, {{30000}}, {{30000}}}},
         {{12767}},
         {kEmptyIdle, kEmptyIdle, kEmptyIdle, kEmptyIdle}},
        {"Channel0IsAddedBeforeChannel1",
         {{{{20000}}, {{-20000}}, {{32767}}, {{32767}}}},
         {{12767}}, // 8191 + 8191 + 20000 clamps to 32767 before channel 1 comes
         {kEmptyIdle, kEmptyIdle, kEmptyIdle, kEmptyIdle}},
        {"NegativeSumsClampToTheLowest",
         {{{}, {}, {{-30000, 5}}, {{-30000, -7}}}},
         {{-32768, -2}},
         {kEmptyIdle, kEmptyIdle, kEmptyIdle, kEmptyIdle}},
        {"PausedWithAFrameOrMoreKeepsEverything",
         {{{}, {kRamp1200, Paused}, {}, {}}},
         {},
         {kEmptyIdle, ChannelAfter{kRamp1200, Paused, 0}, kEmptyIdle, kEmptyIdle}},
        {"PausedWithLessThanAFrameGivesAllAndStaysPaused",
         {{{}, {kRamp500, Paused}, {}, {}}},
         {kRamp500},
         {kEmptyIdle, ChannelAfter{{}, Paused, 0}, kEmptyIdle, kEmptyIdle}},
        {"StoppingPlaysOutThenEndsWithOnePost",
         {{{Ramp(300, 5), Stopping}, {}, {}, {{}, Stopping}}},
         {Ramp(300, 5)},
         {ChannelAfter{{}, Idle, 1}, kEmptyIdle, kEmptyIdle, ChannelAfter{{}, Idle, 1}}},
        {"AnyOtherStatusPlaysLikePlaying",
         {{{{100}, 7}, {}, {{400}, Playing}, {}}},
         {{200}},
         {ChannelAfter{{}, 7, 0}, kEmptyIdle, ChannelAfter{{}, Playing, 0}, kEmptyIdle}},
        // The pass follows the shortest stream, so that no stream gives a few
        // samples and then silence for the rest of a longer frame (a hole);
        // the longer one keeps the rest for the next passes.
        {"AStreamShorterThanAnotherMakesThePassShort",
         {{{}, {kRamp2048}, {kRamp300}, {}}},
         {FirstWith(300, {kRamp300}), Slice(kRamp2048, 300, 1324), Slice(kRamp2048, 1324, 2048)},
         {kEmptyIdle, kEmptyIdle, kEmptyIdle, kEmptyIdle}},
        {"AStartingStreamJoinsAtOnceWithinTheShorterPass",
         {{{}, {kRamp2048}, {kRamp300}, {}}},
         {FirstWith(300, {kRamp300}), Slice(kRamp2048, 300, 1324), Slice(kRamp2048, 1324, 2048)},
         {kEmptyIdle, kEmptyIdle, kEmptyIdle, kEmptyIdle},
         true},
        {"AStartingStreamThatHoldsTheFramePlaysAtOnce",
         {{{}, {kRamp2048}, {Slice(kRamp2048, 0, 1024)}, {}}},
         {FirstWith(1024, {Slice(kRamp2048, 0, 1024)}), Slice(kRamp2048, 1024, 2048)},
         {kEmptyIdle, kEmptyIdle, kEmptyIdle, kEmptyIdle},
         true},
        {"AStreamStartingAloneOnAnIdleOutputPlaysAtOnce",
         {{{}, {}, {kRamp300}, {}}},
         {kRamp300},
         {kEmptyIdle, kEmptyIdle, kEmptyIdle, kEmptyIdle},
         true},
        // Stopping samples are a stream's last, Paused ones a remainder: they
        // never shorten the pass.
        {"StoppingAndPausedSamplesDoNotShortenThePass",
         {{{}, {kRamp2048}, {kRamp300, Stopping}, {kRamp500, Paused}}},
         {FirstWith(1024, {kRamp300, kRamp500}), Slice(kRamp2048, 1024, 2048)},
         {kEmptyIdle, kEmptyIdle, ChannelAfter{{}, Idle, 1}, ChannelAfter{{}, Paused, 0}},
         true},
        {"AStoppingStreamLongerThanThePassPlaysOutInItsLength",
         {{{}, {kRamp300}, {kRamp1500, Stopping}, {}}},
         {FirstWith(0, {kRamp300, Slice(kRamp1500, 0, 300)}), Slice(kRamp1500, 300, 1324), Slice(kRamp1500, 1324, 1500)},
         {kEmptyIdle, kEmptyIdle, ChannelAfter{{}, Idle, 1}, kEmptyIdle}},
        // Channel 0 ducks channel 3 only while it holds samples.
        {"TheShortestOfTwoStreamsMakesThePass",
         {{{kRamp300}, {}, {}, {{4000, 4000}}}},
         {{static_cast<int16_t>(kRamp300[0] + 1000), static_cast<int16_t>(kRamp300[1] + 1000)}, Slice(kRamp300, 2, 300)},
         {kEmptyIdle, kEmptyIdle, kEmptyIdle, kEmptyIdle},
         true},
        // With the device close to running dry, a pass is at least as long as
        // what keeps it above the margin, where a stream holds that much.
        {"ADeviceRunningLowGetsAtLeastTheLeastLength",
         {{{}, {kRamp2048}, {kRamp300}, {}}},
         {FirstWith(500, {kRamp300}), Slice(kRamp2048, 500, 1524), Slice(kRamp2048, 1524, 2048)},
         {kEmptyIdle, kEmptyIdle, kEmptyIdle, kEmptyIdle},
         false,
         500},
        {"TheLeastLengthIsNoLongerThanTheLongestStream",
         {{{}, {Slice(kRamp2048, 0, 400)}, {kRamp300}, {}}},
         {FirstWith(400, {kRamp300})},
         {kEmptyIdle, kEmptyIdle, kEmptyIdle, kEmptyIdle},
         false,
         1024},
    };
}

class MixerPass : public ServiceUnitTest, public ::testing::WithParamInterface<PassCase> {};

// Runs MixPass once for each expected frame and once more on what is left, checking every frame
// and the spaceSem posts as it goes. The channels' remainders, statuses, semaphores and read
// totals are checked after the last pass.
TEST_P(MixerPass, TakesMixesAndLeavesTheChannelsAsExpected)
{
    const PassCase &c = GetParam();
    std::array<uint32_t, 4> readBefore{};
    for (int i = 0; i < kChannelCount; ++i) {
        Fill(i, c.setup[static_cast<size_t>(i)].samples, c.setup[static_cast<size_t>(i)].status);
        // The start lies 256 below the wrap, so a channel that gives 500 samples ends at
        // 0x000000F4. The expected total is also added in uint32_t and wraps the same way.
        area->channel[i].nReadTotal = 0xFFFFFF00u; // the totals wrap
        readBefore[static_cast<size_t>(i)] = area->channel[i].nReadTotal;
    }
    // The frame is neither cleared here nor between passes, so MixPass has to start each one from
    // silence itself; leftovers would show in the comparison.
    int16_t mix[kFrameSamples];
    ChannelWatch watches[kChannelCount] = {};
    // One set of watches serves all the passes of a case, so only the first pass depends on the
    // values set here.
    for (int i = 0; i < kChannelCount; ++i) {
        watches[i].number = i;
        watches[i].gaveLastPass = !c.starting;
    }
    const size_t passes = c.frames.size() + 1; // one more that finds nothing
    for (size_t pass = 0; pass < passes; ++pass) {
        const int n = MixPass(*area, mix, watches, c.leastLength);
        const std::vector<int16_t> expected = pass < c.frames.size() ? c.frames[pass] : std::vector<int16_t>{};
        // The length is asserted first because n also bounds the copy out of mix in the next
        // check.
        ASSERT_EQ(static_cast<size_t>(n), expected.size()) << "pass " << pass;
        EXPECT_EQ(std::vector<int16_t>(mix, mix + n), expected) << "pass " << pass;
        // Each pass posts spaceSem once for every channel, also for one that is empty or paused
        // and for the pass that finds nothing. The value is therefore 2 after the first pass and
        // one higher after each further one.
        for (int i = 0; i < kChannelCount; ++i)
            EXPECT_EQ(GetAreaSemaphoreValue(&area->channel[i].spaceSem), static_cast<int>(pass) + 2)
                << "spaceSem of channel " << i << " after pass " << pass;
    }
    for (int i = 0; i < kChannelCount; ++i) {
        SCOPED_TRACE("channel " + std::to_string(i));
        ChannelRecord &channel = area->channel[i];
        const ChannelAfter &after = c.after[static_cast<size_t>(i)];
        // This has to hold before the samples are compared, since nSamples is the length of the
        // copy made from the buffer.
        ASSERT_EQ(channel.nSamples, after.waiting.size());
        EXPECT_EQ(std::vector<int16_t>(channel.samples, channel.samples + channel.nSamples), after.waiting);
        EXPECT_EQ(channel.status, after.status);
        EXPECT_EQ(GetAreaSemaphoreValue(&channel.stoppedSem), after.stoppedPosts);
        // A value of 1 means the lock is free again: a pass that kept it would leave 0, and a
        // second post would leave 2.
        EXPECT_EQ(GetAreaSemaphoreValue(&channel.lockSem), 1);
        // What the channel no longer holds must have been counted as read, so 1500 samples with
        // none left have to move nReadTotal on by 1500.
        const size_t given = c.setup[static_cast<size_t>(i)].samples.size() - after.waiting.size();
        EXPECT_EQ(channel.nReadTotal, readBefore[static_cast<size_t>(i)] + static_cast<uint32_t>(given));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MixerPass, ::testing::ValuesIn(Cases()),
                         kmx_test::CaseName());

// The defaults describe a channel that takes no part: it holds nothing and gave nothing in the
// last pass, although its status is Playing.
struct StreamChannel {
    size_t count = 0;
    uint8_t status = Playing;
    bool gaveLastPass = false;
};

struct EmptyStreamCase {
    const char *name;
    std::array<StreamChannel, 4> channels;
    bool expected;
};

class EmptyStreamBeforeAPass : public ServiceUnitTest, public ::testing::WithParamInterface<EmptyStreamCase> {};

// Only the count, the status and gaveLastPass vary between the cases; the sample value 7 has no
// part in the result.
TEST_P(EmptyStreamBeforeAPass, IsFoundOnlyWhereThePassWouldLeaveAHole)
{
    const EmptyStreamCase &c = GetParam();
    ChannelWatch watches[kChannelCount] = {};
    for (int i = 0; i < kChannelCount; ++i) {
        const StreamChannel &channel = c.channels[static_cast<size_t>(i)];
        Fill(i, std::vector<int16_t>(channel.count, 7), channel.status);
        watches[i].number = i;
        watches[i].gaveLastPass = channel.gaveLastPass;
    }
    EXPECT_EQ(FindEmptyStream(*area, watches), c.expected);
}

// A hole needs two things at once: a stream that gave samples in the last pass and now holds none,
// and another channel whose samples the next pass would play. A stream that is Stopping or Paused
// may run empty without counting. In the last case the 1200 paused samples are a frame or more and
// stay where they are, so there is no pass to leave a hole in.
std::vector<EmptyStreamCase> EmptyStreamCases()
{
    const StreamChannel none{};
    const StreamChannel full{1024, Playing, true};
    const StreamChannel drained{0, Playing, true};
    return {
        {"NothingWaiting", {{none, none, none, none}}, false},
        {"EveryStreamGoingOnHoldsSamples", {{{300, Playing, true}, none, {2048, Playing, true}, full}}, false},
        {"AStreamGoingOnThatHoldsNothingBesideOneWithSamples", {{drained, none, none, full}}, true},
        {"AStreamGoingOnThatHoldsNothingBesideOneThatStarts", {{drained, none, {128}, none}}, true},
        {"AStreamGoingOnThatHoldsNothingAlone", {{drained, none, none, none}}, false},
        {"AStopThatRanEmpty", {{{0, Stopping, true}, none, none, full}}, false},
        {"APausedStream", {{{0, Paused, true}, none, none, full}}, false},
        {"AnIdleChannelsStreamCountsAsAStream", {{{0, Idle, true}, none, none, full}}, true},
        {"AChannelThatDidNotPlayInTheLastPass", {{{0, Playing, false}, none, none, full}}, false},
        {"OnlyPausedSamplesThatStayElsewhere", {{drained, {1200, Paused}, none, none}}, false},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, EmptyStreamBeforeAPass, ::testing::ValuesIn(EmptyStreamCases()),
                         kmx_test::CaseName());

// With the device running low, a stream that holds less than the pass gives
// what it has, and the rest of the frame holds only the others.
TEST_F(ServiceUnitTest, APassLongerThanAChannelsShareHoldsOnlyTheOthersBeyondIt)
{
    Fill(3, std::vector<int16_t>(1024, 4)); // ducked by channel 0: 1 each
    Fill(0, std::vector<int16_t>(300, 100));
    int16_t mix[kFrameSamples];
    ChannelWatch watches[kChannelCount] = {{0, {0}, false, true, 300}, {1, {0}, false, false, 0},
                                           {2, {0}, false, false, 0}, {3, {0}, false, false, 0}};
    // The least length of 1024 overrides the 300 samples of channel 0. Channel 3 stays ducked for
    // the whole frame, also after channel 0 has run out: 100 + 1 up to index 299, then 1 and not
    // 4.
    ASSERT_EQ(MixPass(*area, mix, watches, kFrameSamples), 1024);
    EXPECT_EQ(mix[0], 101);
    EXPECT_EQ(mix[299], 101);
    EXPECT_EQ(mix[300], 1);
    EXPECT_EQ(mix[1023], 1);
}

// Calls MixChannel twice with a count the buffer cannot hold. The first call treats 60000 as 2048,
// gives 1024 samples and leaves 1024.
TEST_F(ServiceUnitTest, AFaultyCountAboveTheBufferIsTakenAsTheBufferWithOneWarning)
{
    ChannelRecord &channel = area->channel[2];
    for (int j = 0; j < kChannelCapacity; ++j)
        channel.samples[j] = static_cast<int16_t>(j);
    channel.nSamples = 60000;
    // The same watch goes to both calls, which is what lets the second one know that the warning
    // has been printed.
    ChannelWatch watch{2, {0}, false, false, 0};
    int16_t mix[kFrameSamples] = {};
    kmx_test::CaptureStdout();
    EXPECT_EQ(MixChannel(channel, mix, kFrameSamples, false, watch), kFrameSamples);
    EXPECT_EQ(channel.nSamples, kChannelCapacity - kFrameSamples);
    EXPECT_EQ(channel.samples[0], 1024); // the second half moved to the front
    // Again above 2048, but a different number, so a second warning would show in the captured
    // text.
    channel.nSamples = 9999;
    // MixChannel adds to what the frame already holds, so the first call's samples are cleared
    // before the second.
    std::fill(mix, mix + kFrameSamples, int16_t{0});
    EXPECT_EQ(MixChannel(channel, mix, kFrameSamples, false, watch), kFrameSamples);
    const std::string out = kmx_test::CapturedStdout();
    EXPECT_EQ(out, "[Warning]: channel 2 holds nSamples 60000, above 2048; the mixer takes it as 2048\n");
}

} // namespace
