// Source detection and the custom debugging commands.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "case_name.h"
#include "kernel_shim_registry.h"
#include "pad_fixture.h"

namespace {

using Decoder = PadFixture;

// Runs the decoder handle's callbacks against a simulated RN6752 and checks what they return, log
// and send over the bus. The parameterized cases script the readings of the status register, call
// bt656_get_src_attr, then compare the caller's record and the exact list of accesses. The command
// tests do the same for cust_define_function. The last two tests look at locking: one compares the
// number of the lock hold noted for each access, the other runs two pads on real threads. The
// tests share the state behind Fake(), so it has to be set up before a callback runs and read
// afterwards.
struct Format {
    u32 status, width, height, fps;
    bool operator==(const Format &) const = default;
};
void PrintTo(const Format &f, std::ostream *os)
{
    *os << "{status " << f.status << ", " << f.width << "x" << f.height << "@" << f.fps << "}";
}

// These numbers match no result that detection can give, so a field still holding its number was
// not written. A failed first read, for instance, must leave {1, 11, 22, 33}: only the status has
// changed.
const Format kUntouched = {7, 11, 22, 33};

struct SrcCase {
    const char *label;
    bool pageWriteFails = false;
    // One entry is used up per read of the status register; a kFail entry makes that read fail.
    std::vector<Reading> script;
    bool cycle = false;                // the script repeats for as long as it is read
    Format given = kUntouched;         // the caller's record at entry (status, width, height, fps)
    Format expected;
    // The exact number of status reads, so that reading on after agreement or after a failure also
    // fails the case.
    size_t reads;
    bool boundLine = false;            // the poll gave up
};

// Names the case in test listings instead of dumping its bytes.
using kmx_test::PrintTo;

class SourceDetection : public Decoder, public ::testing::WithParamInterface<SrcCase> {};

// Starts the chip on page 8 with a scripted status register, makes one detection and checks
// record, bus traffic and log together.
TEST_P(SourceDetection, ReportsTheFormatOfThreeAgreeingReadings)
{
    const SrcCase &c = GetParam();
    SimulatedRn6752 &chip = Fake().chip;
    chip.statusScript = c.script;
    chip.cycleStatus = c.cycle;
    chip.page = 8; // detection must select page 0 itself
    if (c.pageWriteFails) {
        // Fails the first write, which is the page selection. That case still scripts three
        // agreeing readings, so its zero reads show that detection stops there and does not read
        // from the wrong page.
        chip.failFrom = 0;
        chip.failCount = 1;
    }
    SensorSrcAttr attr;
    attr.status = c.given.status;
    // Two different patterns, so that a write to either reserved word, or a swap of the two, shows
    // up below.
    attr.reserved[0] = 0xAAAAAAAA;
    attr.reserved[1] = 0xBBBBBBBB;
    attr.width = c.given.width;
    attr.height = c.given.height;
    attr.fps = c.given.fps;

    // The return value is 0 in each case, bus failures included; the caller learns the outcome
    // from attr.status.
    EXPECT_EQ(handle.bt656_get_src_attr(&handle, 0x1234, &attr), 0);

    EXPECT_EQ((Format{attr.status, attr.width, attr.height, attr.fps}), c.expected);
    EXPECT_EQ(attr.reserved[0], 0xAAAAAAAAu);
    EXPECT_EQ(attr.reserved[1], 0xBBBBBBBBu);
    // One write of 0 to register 0xFF, then c.reads reads of register 0. Sleep is among the calls
    // compared, so a pause between readings would fail the case too.
    std::vector<Call> bus = {{"write", {0xFF, 0}}};
    for (size_t i = 0; i < c.reads; i++)
        bus.push_back({"read", {0x00}});
    EXPECT_EQ(Fake().CallsOf({"write", "read", "Sleep"}), bus);
    EXPECT_FALSE(chip.statusScriptOverrun) << "read past the script";
    if (c.boundLine)
        EXPECT_EQ(Fake().printfLines,
                  std::vector<std::string>{"[pCus_BT656_GetSrcAttr] input format not stable after 100 readings\n"});
    else
        EXPECT_TRUE(Fake().printfLines.empty());
}

// Readings that alternate between two codes for n readings, starting with a.
std::vector<Reading> Alternating(size_t n, uint16_t a, uint16_t b)
{
    std::vector<Reading> out;
    // Neighbouring readings always differ, so no agreement builds up. Alternating(97, 0x44, 0x24)
    // ends on 0x44, since index 96 is even.
    for (size_t i = 0; i < n; i++)
        out.push_back(i % 2 ? b : a);
    return out;
}

// Takes both scripts by value, appends the tail to its own copy of the head and returns that.
std::vector<Reading> Then(std::vector<Reading> head, std::vector<Reading> tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

const Reading kFail = std::nullopt;

// A reading that decodes sets the format at once; status 2 needs three equal readings in a row. So
// 0x24 followed by three 0x00 gives status 1 but keeps 1280x720@25, and a failure right after a
// single 0x44 leaves 1920x1080@25. The limit is tested from both sides: 97 alternating readings
// plus three of 0x45 agree at reading 100, while 98 plus two reach the limit one short. 0x0144 is
// no format although its low byte is 0x44, so the code must be compared whole.
INSTANTIATE_TEST_SUITE_P(
    Readings, SourceDetection,
    ::testing::Values(
        SrcCase{.label = "page_write_fails", .pageWriteFails = true, .script = {0x44, 0x44, 0x44},
                .expected = {1, 11, 22, 33}, .reads = 0},
        SrcCase{.label = "first_read_fails", .script = {kFail}, .expected = {1, 11, 22, 33}, .reads = 1},
        SrcCase{.label = "1080p25", .script = {0x44, 0x44, 0x44}, .expected = {2, 1920, 1080, 25}, .reads = 3},
        SrcCase{.label = "1080p30", .script = {0x45, 0x45, 0x45}, .expected = {2, 1920, 1080, 30}, .reads = 3},
        SrcCase{.label = "720p25", .script = {0x24, 0x24, 0x24}, .expected = {2, 1280, 720, 25}, .reads = 3},
        SrcCase{.label = "720p30", .script = {0x25, 0x25, 0x25}, .expected = {2, 1280, 720, 30}, .reads = 3},
        SrcCase{.label = "change_after_one", .script = {0x44, 0x45, 0x45, 0x45},
                .expected = {2, 1920, 1080, 30}, .reads = 4},
        SrcCase{.label = "agreement_restarts", .script = {0x44, 0x44, 0x45, 0x45, 0x45},
                .expected = {2, 1920, 1080, 30}, .reads = 5},
        SrcCase{.label = "no_signal_on_zeros", .script = {0x00, 0x00, 0x00},
                .given = {0, 0, 0, 0}, .expected = {1, 0, 0, 0}, .reads = 3},
        SrcCase{.label = "no_signal_keeps_callers_format", .script = {0x99, 0x99, 0x99},
                .given = {0, 640, 480, 60}, .expected = {1, 640, 480, 60}, .reads = 3},
        SrcCase{.label = "whole_16_bit_code", .script = {0x0144, 0x0144, 0x0144},
                .expected = {1, 11, 22, 33}, .reads = 3},
        SrcCase{.label = "signal_lost_keeps_last_format", .script = {0x24, 0x00, 0x00, 0x00},
                .expected = {1, 1280, 720, 25}, .reads = 4},
        SrcCase{.label = "read_fails_after_change", .script = {0x25, 0x25, 0x44, kFail},
                .expected = {1, 1920, 1080, 25}, .reads = 4},
        SrcCase{.label = "agrees_at_reading_100",
                .script = Then(Alternating(97, 0x44, 0x24), {0x45, 0x45, 0x45}),
                .expected = {2, 1920, 1080, 30}, .reads = 100},
        SrcCase{.label = "would_agree_at_reading_101",
                .script = Then(Alternating(98, 0x44, 0x24), {0x45, 0x45, 0x45}),
                .expected = {1, 1920, 1080, 30}, .reads = 100, .boundLine = true},
        SrcCase{.label = "never_stable", .script = {0x44, 0x25}, .cycle = true,
                .expected = {1, 1280, 720, 30}, .reads = 100, .boundLine = true}),
    kmx_test::CaseName());

class CustomCommand : public Decoder {
protected:
    // The log expected in each of these tests starts with this line, also for commands that are
    // then rejected.
    const PrintkLine banner{"", "##############ttt\n"};
};

TEST_F(CustomCommand, WriteTakesRegisterFromTheLowByteAndValueFromTheHigh)
{
    for (bool fails : {false, true}) {
        ResetFake();
        // After the reset the fake must be told again which bus configuration to expect, and the
        // handle pointed at its operations, before the second round.
        Fake().expectedCfg = &handle.i2c_cfg;
        handle.i2c_ops = &Fake().i2cOps;
        if (fails) {
            Fake().chip.failFrom = 0;
            Fake().chip.failCount = 1;
        }
        u16 arg = 0x2A05;
        // A failed write still returns 0. The single recorded call also shows that the command
        // neither retries nor selects a page first: 0x2A05 becomes just the write of 0x2A to
        // register 0x05.
        EXPECT_EQ(handle.cust_define_function(&handle, RN6752_CMD_WRITE_REG, &arg), 0) << fails;
        EXPECT_EQ(Fake().calls, (std::vector<Call>{{"write", {0x05, 0x2A}}})) << fails;
        EXPECT_EQ(Fake().printkLines, std::vector<PrintkLine>{banner}) << fails;
        EXPECT_EQ(arg, 0x2A05);
    }
}

TEST_F(CustomCommand, ReadGivesRegistersOneToFiveAndLogsThem)
{
    SimulatedRn6752 &chip = Fake().chip;
    chip.At(0, 1) = 0x11;
    chip.At(0, 2) = 0x22;
    chip.At(0, 3) = 0x1F3; // only the low byte counts
    chip.At(0, 4) = 0x44;
    chip.At(0, 5) = 0x05;
    // Register 4 holds 0x44 but cannot be read. Its byte must come back as 0x00, not as the old
    // 0xEE, and register 5 must still be read.
    chip.failingReads = {4};
    // Five bytes for the results and a sixth as a guard: it must keep 0xEE, which shows that the
    // command writes no further than buffer[4].
    unsigned char buffer[6];
    std::memset(buffer, 0xEE, sizeof(buffer));

    EXPECT_EQ(handle.cust_define_function(&handle, RN6752_CMD_READ_REGS, buffer), 0);

    const std::vector<Call> reads = {{"read", {1}}, {"read", {2}}, {"read", {3}}, {"read", {4}}, {"read", {5}}};
    EXPECT_EQ(Fake().calls, reads);
    const unsigned char expected[6] = {0x11, 0x22, 0xF3, 0x00, 0x05, 0xEE};
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof(expected)), 0);
    // The index in the log is one less than the register number, and values are printed without
    // padding, so the failed register 4 appears as data[3]=0x0.
    const std::vector<PrintkLine> lines = {banner,
                                           {"", "###data[0]=0x11\n"},
                                           {"", "###data[1]=0x22\n"},
                                           {"", "###data[2]=0xf3\n"},
                                           {"", "###data[3]=0x0\n"},
                                           {"", "###data[4]=0x5\n"}};
    EXPECT_EQ(Fake().printkLines, lines);
}

TEST_F(CustomCommand, UnknownCommandsAndMissingArgumentsFailWithoutBusTraffic)
{
    u16 arg = 0x2A05;
    struct Case {
        int cmd;
        void *arg;
        std::vector<PrintkLine> lines;
        size_t printfLines;
    };
    // An unknown id with a null argument is still reported as an unknown id: the id is judged
    // before the argument. A known id without its argument adds one printf line in place of the
    // second printk line.
    const Case table[] = {
        {2, &arg, {banner, {"", "#####cmd id error\n"}}, 0},
        {-1, &arg, {banner, {"", "#####cmd id error\n"}}, 0},
        {0x7FFFFFFF, nullptr, {banner, {"", "#####cmd id error\n"}}, 0},
        {RN6752_CMD_WRITE_REG, nullptr, {banner}, 1},
        {RN6752_CMD_READ_REGS, nullptr, {banner}, 1},
    };
    for (const Case &c : table) {
        // Only the two logs are cleared between rows. The list of bus calls keeps growing, so the
        // check after the loop covers the whole table.
        Fake().printkLines.clear();
        Fake().printfLines.clear();
        EXPECT_EQ(handle.cust_define_function(&handle, c.cmd, c.arg), -1) << c.cmd;
        EXPECT_EQ(Fake().printkLines, c.lines) << c.cmd;
        EXPECT_EQ(Fake().printfLines.size(), c.printfLines) << c.cmd;
    }
    // What is left is the line of the last row, RN6752_CMD_READ_REGS, which is therefore command
    // 1.
    EXPECT_EQ(Fake().printfLines, std::vector<std::string>{"[pCus_CustDefineFunction] command 1 needs an argument\n"});
    EXPECT_TRUE(Fake().CallsOf({"write", "read"}).empty());
}

// The four pads share one decoder and its page register: each callback's bus
// traffic, from its page selection to its last access, is one hold of the
// decoder's lock, and the lock is free again when the callback returns.
TEST_F(Decoder, EachCallbackTalksToTheBusInOneHoldOfTheDecoderLock)
{
    u16 writeArg = 0x2A05;
    u8 readBack[8] = {};
    SensorSrcAttr attr{};
    Fake().chip.statusScript = {0x44, 0x44, 0x44};
    Fake().chip.failFrom = 1; // the table's second write needs a retry
    Fake().chip.failCount = 1;
    struct Case {
        const char *label;
        std::function<int()> callback;
        // Expected bus accesses: detection, for example, makes 4, one page write and three
        // agreeing readings.
        size_t accesses;
    };
    const Case table[] = {
        {"register table", [&] { return handle.init(&handle); }, 52},
        {"source detection", [&] { return handle.bt656_get_src_attr(&handle, 0, &attr); }, 4},
        {"write command", [&] { return handle.cust_define_function(&handle, RN6752_CMD_WRITE_REG, &writeArg); }, 1},
        {"read command", [&] { return handle.cust_define_function(&handle, RN6752_CMD_READ_REGS, readBack); }, 5},
    };
    // Collects the hold number of each callback. A number seen before would mean that two
    // callbacks ran within the same hold.
    std::set<unsigned long> holdsSeen;
    for (const Case &c : table) {
        Fake().busHolds.clear();
        EXPECT_EQ(c.callback(), 0) << c.label;
        const std::vector<unsigned long> &holds = Fake().busHolds;
        // Must stop the test on a mismatch, because front() below is undefined on an empty vector.
        ASSERT_EQ(holds.size(), c.accesses) << c.label;
        EXPECT_NE(holds.front(), 0u) << c.label << ": bus traffic without the decoder lock";
        EXPECT_EQ(std::set<unsigned long>(holds.begin(), holds.end()).size(), 1u)
            << c.label << ": the lock was let go between two accesses";
        EXPECT_TRUE(holdsSeen.insert(holds.front()).second) << c.label;
        EXPECT_EQ(ShimMutexesHeld(), 0) << c.label << ": the lock is still held";
    }
    // Makes sure that the detection counted above really went through to a stable format.
    EXPECT_EQ(attr.status, 2u);
}

// Two pads' callbacks at once on real threads: pad 0's thread loads the
// register table (which selects pages 0, 9, 8 and 10) while pad 1's thread
// detects; with the decoder's page register shared, every detection must
// still read the status register in page 0.
TEST(DecoderRace, DetectionOnOnePadWhileTheOtherLoadsTheTable)
{
    ResetFake();
    struct Pad {
        SensorHandle handle;
        SensorPrivateData priv;
    };
    auto pads = std::make_unique<Pad[]>(2);
    for (int i = 0; i < 2; i++) {
        // Fills the handle with junk so that initialisation cannot lean on zeroed memory. The
        // pointers are set after this, or the fill would destroy them.
        std::memset(&pads[i].handle, 0xA5, sizeof(pads[i].handle));
        std::memset(&pads[i].priv, 0, sizeof(pads[i].priv));
        pads[i].handle.private_data = &pads[i].priv;
        pads[i].handle.i2c_ops = &Fake().i2cOps;
        pads[i].handle.if_ops = &Fake().ifOps;
        ASSERT_EQ(rn6752_cus_camsensor_init_handle(&pads[i].handle), 0);
    }
    // Both pads' configurations are registered, so traffic from either is accepted and a foreign
    // one is counted in badI2cArguments.
    Fake().expectedCfg = &pads[0].handle.i2c_cfg;
    Fake().otherCfg = &pads[1].handle.i2c_cfg;
    // A single repeating 0x44 makes 1920x1080@25 the only right answer in each round.
    Fake().chip.statusScript = {0x44};
    Fake().chip.cycleStatus = true;

    constexpr int kRounds = 500;
    std::atomic<int> tableFailures{0}, wrongDetections{0};
    std::atomic<bool> go{false};
    // Both threads spin on go so that their loops overlap from the start. They capture locals by
    // reference and so must be joined before the test returns.
    std::thread tables([&] {
        while (!go) {
        }
        for (int i = 0; i < kRounds; i++)
            if (pads[0].handle.init(&pads[0].handle) != 0)
                tableFailures++;
    });
    std::thread detections([&] {
        while (!go) {
        }
        for (int i = 0; i < kRounds; i++) {
            // A fresh record per round, so that the result of an earlier round cannot pass for
            // this one.
            SensorSrcAttr attr{};
            pads[1].handle.bt656_get_src_attr(&pads[1].handle, 0, &attr);
            if (!(Format{attr.status, attr.width, attr.height, attr.fps} == Format{2, 1920, 1080, 25}))
                wrongDetections++;
        }
    });
    go = true;
    tables.join();
    detections.join();
    EXPECT_EQ(tableFailures, 0);
    EXPECT_EQ(wrongDetections, 0) << "of " << kRounds << " detections";
    EXPECT_EQ(Fake().badI2cArguments, 0);
    // The fake still points at configurations inside pads, which is freed when the test ends, so
    // it is reset first.
    ResetFake();
}

} // namespace
