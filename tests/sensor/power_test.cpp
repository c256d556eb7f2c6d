// Power sequencing and register table loading.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "pad_fixture.h"

namespace {

// One power sequence: the values placed in the handle and the pad number, followed by the exact
// calls that poweron and poweroff must make with them.
struct PowerCase {
    const char *label;
    u32 pad;
    // The level that counts as active on each line. Poweron drives reset to this level and then to
    // its inverse, while power-down goes straight to its inverse; poweroff puts power-down back to
    // this level.
    u32 resetLevel, powerDownLevel;
    u32 busMode, laneCount, mclkId; // the handle's words at 120, 920, 960
    // Compared whole, so an extra, missing or reordered call fails the case just as a wrong
    // argument does.
    std::vector<Call> on, off;
};

// Names the case in test listings instead of dumping its bytes.
using kmx_test::PrintTo;

class Power : public PadFixture, public ::testing::WithParamInterface<PowerCase> {};

TEST_P(Power, DrivesTheLinesInOrderWithEveryArgument)
{
    const PowerCase &c = GetParam();
    // SetUp has already run the initialiser, so these assignments replace whatever it left in the
    // handle. They must come before poweron, which is expected to use them.
    handle.reset_active_level = c.resetLevel;
    handle.power_down_active_level = c.powerDownLevel;
    handle.bus_mode = c.busMode;
    handle.lane_count = c.laneCount;
    handle.mclk_id = c.mclkId;

    EXPECT_EQ(handle.poweron(&handle, c.pad), 0);
    EXPECT_EQ(Fake().calls, c.on);

    // Without this, the list compared for poweroff would still begin with the poweron calls.
    Fake().calls.clear();
    EXPECT_EQ(handle.poweroff(&handle, c.pad), 0);
    EXPECT_EQ(Fake().calls, c.off);
    // Checked once at the end, so it covers both directions: neither may print anything.
    EXPECT_TRUE(Fake().printfLines.empty());
}

// Kept as a positive 64-bit value, 4294967295, so a pad of 0xFFFFFFFF must reach the calls without
// sign extension. It therefore stays distinct from the -1 that poweroff passes to if8.
const int64_t kAllPads = 0xFFFFFFFF;

// The first three cases vary the active levels and use a different pad each, so a fixed pad number
// or a swapped level shows up. In framework_values a reset level of 2 is passed on as 2 and its
// inverse is 0, not a bitwise complement; lane count 0x12345 reaches if7 whole but if9 as 0x2345.
INSTANTIATE_TEST_SUITE_P(
    Levels, Power,
    ::testing::Values(
        PowerCase{"active_high",
                  0, 1, 1, 1, 2, 0,
                  {{"if7", {0, 1, 2}}, {"if8", {0, 4}}, {"if9", {0, 2, 1}}, {"if10", {0, 0x4000, 0, 0}},
                   {"if4", {0, 1, 0}}, {"if3", {0, 1}}, {"Sleep", {5}}, {"if3", {0, 0}}, {"Sleep", {5}},
                   {"if2", {0, 0}}, {"Sleep", {5}}},
                  {{"if2", {0, 1}}, {"Sleep", {1}}, {"if4", {0, 0, 0}}, {"if8", {0, -1}}}},
        PowerCase{"active_low",
                  2, 0, 0, 1, 2, 0,
                  {{"if7", {2, 1, 2}}, {"if8", {2, 4}}, {"if9", {2, 2, 1}}, {"if10", {2, 0x4000, 0, 0}},
                   {"if4", {2, 1, 0}}, {"if3", {2, 0}}, {"Sleep", {5}}, {"if3", {2, 1}}, {"Sleep", {5}},
                   {"if2", {2, 1}}, {"Sleep", {5}}},
                  {{"if2", {2, 0}}, {"Sleep", {1}}, {"if4", {2, 0, 0}}, {"if8", {2, -1}}}},
        PowerCase{"reset_low_power_down_high",
                  1, 0, 1, 1, 2, 0,
                  {{"if7", {1, 1, 2}}, {"if8", {1, 4}}, {"if9", {1, 2, 1}}, {"if10", {1, 0x4000, 0, 0}},
                   {"if4", {1, 1, 0}}, {"if3", {1, 0}}, {"Sleep", {5}}, {"if3", {1, 1}}, {"Sleep", {5}},
                   {"if2", {1, 0}}, {"Sleep", {5}}},
                  {{"if2", {1, 1}}, {"Sleep", {1}}, {"if4", {1, 0, 0}}, {"if8", {1, -1}}}},
        // Words the framework changed flow through; only the low 16 bits of
        // the lane count reach the lane call; any non-zero level is active.
        PowerCase{"framework_values",
                  0xFFFFFFFF, 2, 3, 9, 0x12345, 7,
                  {{"if7", {kAllPads, 9, 0x12345}}, {"if8", {kAllPads, 4}}, {"if9", {kAllPads, 0x2345, 1}},
                   {"if10", {kAllPads, 0x4000, 0, 0}}, {"if4", {kAllPads, 1, 7}}, {"if3", {kAllPads, 2}},
                   {"Sleep", {5}}, {"if3", {kAllPads, 0}}, {"Sleep", {5}}, {"if2", {kAllPads, 0}}, {"Sleep", {5}}},
                  {{"if2", {kAllPads, 3}}, {"Sleep", {1}}, {"if4", {kAllPads, 0, 7}}, {"if8", {kAllPads, -1}}}}),
    kmx_test::CaseName());

// The decoder's register table, written out here apart from the module's copy.
const std::vector<std::pair<uint16_t, uint16_t>> kTable = {
    {0x81, 0x01}, {0xDF, 0xFE}, {0xF0, 0xC0}, {0xFF, 0x00}, {0x00, 0x20}, {0x06, 0x08}, {0x07, 0x63},
    {0x2A, 0x01}, {0x3A, 0x20}, {0x3F, 0x10}, {0x4C, 0x37}, {0x4F, 0x03}, {0x50, 0x03}, {0x56, 0x02},
    {0x5F, 0x44}, {0x63, 0xF8}, {0x59, 0x00}, {0x5A, 0x48}, {0x58, 0x01}, {0x59, 0x33}, {0x5A, 0x23},
    {0x58, 0x01}, {0x51, 0xF4}, {0x52, 0x29}, {0x53, 0x15}, {0x5B, 0x01}, {0x5E, 0x0F}, {0x6A, 0x87},
    {0x28, 0x92}, {0x03, 0x80}, {0x04, 0x80}, {0x05, 0x04}, {0x57, 0x23}, {0x68, 0x00}, {0x1A, 0x83},
    {0x81, 0x01}, {0xFF, 0x09}, {0x00, 0x03}, {0x05, 0x31}, {0x04, 0x02}, {0xFF, 0x08}, {0x04, 0x03},
    {0x6C, 0x11}, {0x06, 0x4C}, {0x21, 0x01}, {0x78, 0xC0}, {0x79, 0x03}, {0x6C, 0x01}, {0x04, 0x00},
    {0xFF, 0x0A}, {0x6C, 0x10},
};

// One load of the table with at most one entry failing. The totals are written out by hand, so
// they also check the expected list that the test body builds in a loop.
struct LoadCase {
    const char *label;
    // Zero-based index into kTable, which has 51 entries, so 50 is the last one.
    int failingEntry;   // -1: none
    int failures;       // consecutive failed attempts of that entry
    int result;
    size_t writes;      // attempts in all
    size_t sleeps;      // of 10 ms, retries and the closing one
};

// Names the case in test listings instead of dumping its bytes.

class RegisterLoad : public PadFixture, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(RegisterLoad, WritesTheTableInOrderWithRetries)
{
    const LoadCase &c = GetParam();
    SimulatedRn6752 &chip = Fake().chip;
    if (c.failingEntry >= 0) {
        chip.failFrom = c.failingEntry; // every earlier entry takes one attempt
        chip.failCount = c.failures;
    }

    // The result is 0 once every entry has been written, and -1 when one entry uses up its ten
    // attempts.
    EXPECT_EQ(handle.init(&handle), c.result);

    // Expected: each entry written once, the failing one retried after 10 ms
    // sleeps, up to ten attempts; a closing 10 ms sleep after a full load.
    std::vector<Call> expected;
    bool failed = false;
    for (int entry = 0; entry < static_cast<int>(kTable.size()) && !failed; entry++) {
        Call write{"write", {kTable[entry].first, kTable[entry].second}};
        // One attempt more than the failures, capped at ten: 3 failures give 4 attempts, 9 give
        // 10, and 10 or 1000 also give 10.
        int attempts = entry == c.failingEntry ? std::min(c.failures + 1, 10) : 1;
        for (int a = 0; a < attempts; a++) {
            expected.push_back(write);
            // Sleeps fall only between attempts, so ten attempts have nine sleeps, even when the
            // tenth fails.
            if (a + 1 < attempts)
                expected.push_back({"Sleep", {10}});
        }
        // Nine failures still leave a tenth attempt that succeeds; ten do not. Setting this ends
        // the outer loop, as no later entry may be written after a failed one.
        failed = entry == c.failingEntry && c.failures >= 10;
    }
    if (failed) {
        // The call list records only that a print happened, in its place after the last attempt;
        // its text is compared separately below.
        expected.push_back({"Printf", {}});
        ASSERT_EQ(Fake().printfLines, std::vector<std::string>{"[pCus_init:537] retry FAIL!!\n"});
    } else {
        // The closing sleep belongs to a complete load only, so a failed load must end with the
        // print instead.
        expected.push_back({"Sleep", {10}});
        EXPECT_TRUE(Fake().printfLines.empty());
    }
    EXPECT_EQ(Fake().calls, expected);
    EXPECT_EQ(Fake().Count("write"), c.writes);
    EXPECT_EQ(Fake().Count("Sleep"), c.sleeps);
}

// For entry 20 with three failures, 51 + 3 gives 54 writes, and three retry sleeps plus the
// closing one give 4. For the last entry, 50 earlier writes plus ten attempts give 60 whether it
// succeeds or not; only the sleeps differ, 10 against 9.
INSTANTIATE_TEST_SUITE_P(Writes, RegisterLoad,
                         ::testing::Values(LoadCase{"all_at_once", -1, 0, 0, 51, 1},
                                           LoadCase{"entry_20_three_failures", 20, 3, 0, 54, 4},
                                           LoadCase{"entry_0_never", 0, 1000, -1, 10, 9},
                                           LoadCase{"entry_0_ten_failures", 0, 10, -1, 10, 9},
                                           LoadCase{"last_entry_nine_failures", 50, 9, 0, 60, 10},
                                           LoadCase{"last_entry_never", 50, 10, -1, 60, 9}),
                         kmx_test::CaseName());

// Checks the state the load leaves in the simulated chip rather than the calls. Register 0x04, for
// instance, must hold 0x02 on page 9 and 0x00 on page 8, where the earlier 0x03 is overwritten.
TEST_F(PadFixture, LoadedTableLeavesTheDecoderPagesSet)
{
    ASSERT_EQ(handle.init(&handle), 0);
    SimulatedRn6752 &chip = Fake().chip;
    struct Expect {
        uint16_t page, reg, value;
    };
    // Later entries win where a register repeats; pages follow the 0xFF entries.
    const Expect table[] = {{0, 0x81, 0x01}, {0, 0xDF, 0xFE}, {0, 0x59, 0x33}, {0, 0x5A, 0x23},
                            {0, 0x58, 0x01}, {0, 0x00, 0x20}, {9, 0x00, 0x03}, {9, 0x04, 0x02},
                            {8, 0x04, 0x00}, {8, 0x6C, 0x01}, {10, 0x6C, 0x10}};
    for (const Expect &e : table)
        EXPECT_EQ(chip.At(e.page, e.reg), e.value) << e.page << ":" << e.reg;
    // The last 0xFF entry writes 0x0A and nothing switches back, so the chip stays on page 10.
    EXPECT_EQ(chip.page, 10);
}

// A sleep entry's value is passed on as the sleep time, and a value of 0 still makes a Sleep call.
// The list ends with the table's own last entry because the closing 10 ms sleep comes from init,
// not from rn6752_write_table.
TEST_F(PadFixture, SleepEntriesSleepAndWriteNothing)
{
    const rn6752_reg table[] = {{0x81, 0x01}, {RN6752_REG_SLEEP, 20}, {0x82, 0x02}, {RN6752_REG_SLEEP, 0}};
    EXPECT_EQ(rn6752_write_table(&handle, table, 4), 0);
    const std::vector<Call> expected = {
        {"write", {0x81, 0x01}}, {"Sleep", {20}}, {"write", {0x82, 0x02}}, {"Sleep", {0}}};
    EXPECT_EQ(Fake().calls, expected);
}

} // namespace
