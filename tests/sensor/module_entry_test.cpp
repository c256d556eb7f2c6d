// Module load and unload: version checks, pad registration, parameters.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "case_name.h"
#include "fake_framework.h"
#include "kernel_shim_registry.h"

extern "C" {
#include "shim/kernel_shim.h"
}

namespace {

// Gives the module's own variable, so an assignment takes effect at the next load without passing
// through the parsing that ShimSetParam does.
int &IntParam(const char *name)
{
    const ShimParam *param = FindShimParam(name);
    EXPECT_NE(param, nullptr) << name;
    return *static_cast<int *>(param->value);
}

char *&CharpParam(const char *name) { return *static_cast<char **>(FindShimParam(name)->value); }

// The parameters are variables that outlive a test, so each test saves them, restores them and
// unloads what it loaded. Tests must load through Load, or TearDown does not know that there is
// something to unload.
class ModuleEntry : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetFake();
        for (const char *name : {"chmap", "i2c_slave_id", "hdr_lane_num", "lane_num"})
            savedInts_.push_back(IntParam(name));
        savedMclk_ = CharpParam("mclk");
    }

    void TearDown() override
    {
        // Unloading comes first, since the blocks of a loaded module are still rightly in use and
        // would count as leaked.
        if (loaded_)
            shim_module_exit();
        EXPECT_TRUE(Fake().liveBlocks.empty()) << "blocks leaked";
        size_t i = 0;
        // Same names in the same order as in SetUp, because the saved values are matched by
        // position.
        for (const char *name : {"chmap", "i2c_slave_id", "hdr_lane_num", "lane_num"})
            IntParam(name) = savedInts_[i++];
        CharpParam("mclk") = savedMclk_;
        // Must follow the leak check: a reset frees the leftover blocks and forgets them.
        ResetFake();
    }

    int Load()
    {
        int result = shim_module_init();
        // A failed load is not followed by an unload in TearDown, so what it left behind shows up
        // as a leak.
        loaded_ = result == 0;
        return result;
    }

    void Unload()
    {
        shim_module_exit();
        loaded_ = false;
    }

    // The blocks registered, by pad, from the "Register" calls.
    std::vector<std::pair<int64_t, int64_t>> Registrations() const
    {
        std::vector<std::pair<int64_t, int64_t>> out;
        // A Register call holds pad, initialiser and private block in that order; the pair keeps
        // the first and the last.
        for (const Call &call : Fake().CallsOf({"Register"}))
            out.emplace_back(call.args[0], call.args[2]);
        return out;
    }

    std::vector<int> savedInts_;
    char *savedMclk_ = nullptr;
    bool loaded_ = false;
};

const int64_t kInitHandle = Addr(reinterpret_cast<const void *>(&rn6752_cus_camsensor_init_handle));

PrintkLine ConnectLine(int pad)
{
    return {"6", "Connect rn6752_init_driver linear to sensor pad " + std::to_string(pad) + "\n"};
}

TEST_F(ModuleEntry, DeclaresItsParametersAndModuleInformation)
{
    struct Expected {
        const char *name;
        const char *type;
        const char *description;
    };
    const Expected table[] = {
        {"mclk", "charp", "Assign MCLK"},
        {"chmap", "int", "VIF channel mapping"},
        {"i2c_slave_id", "int", "sensor i2c slave id"},
        {"hdr_lane_num", "int", "sensor output lane number"},
        {"lane_num", "int", "sensor output lane number"},
    };
    // The count makes an undeclared extra parameter fail, which looking up the five names would
    // not notice.
    ASSERT_EQ(ShimParams().size(), std::size(table));
    for (const Expected &e : table) {
        const ShimParam *param = FindShimParam(e.name);
        ASSERT_NE(param, nullptr) << e.name;
        EXPECT_EQ(param->type, e.type) << e.name;
        EXPECT_EQ(param->perm, 0660u) << e.name;
        EXPECT_EQ(param->description, e.description) << e.name;
    }
    // The defaults are read from the variables, so this relies on earlier tests having restored
    // them.
    EXPECT_STREQ(CharpParam("mclk"), "use default parameter");
    EXPECT_EQ(IntParam("chmap"), 0);
    EXPECT_EQ(IntParam("i2c_slave_id"), 0);
    EXPECT_EQ(IntParam("hdr_lane_num"), 4);
    EXPECT_EQ(IntParam("lane_num"), 2);
    EXPECT_EQ(ShimModinfo("description"), "Sensor_rn6752");
    EXPECT_EQ(ShimModinfo("license"), "Proprietary");
}

// One load: the two parameters, the pads that must be registered with their slave ids, and the
// bits that must be reported as ignored.
struct PadCase {
    const char *label;
    int chmap;
    int slaveIds;
    std::vector<std::pair<int, int>> padsAndIds; // expected, in order
    const char *ignoredBits = nullptr;            // named by the load's one line, if any
};

// Names the case in test listings instead of dumping its bytes.
using kmx_test::PrintTo;

class PadRegistration : public ModuleEntry, public ::testing::WithParamInterface<PadCase> {};

TEST_P(PadRegistration, RegistersSelectedPadsAndUnloadReleasesThem)
{
    const PadCase &c = GetParam();
    // Set before Load, because the module reads both while it registers the pads.
    IntParam("chmap") = c.chmap;
    IntParam("i2c_slave_id") = c.slaveIds;

    ASSERT_EQ(Load(), 0);

    std::vector<Call> expected = {{"HandleVer", {2, 2}}, {"IFVer", {2, 1}}, {"I2CVer", {1, 1}}};
    std::vector<PrintkLine> lines;
    auto registrations = Registrations();
    // An ASSERT, because the loop below uses the same index for both lists.
    ASSERT_EQ(registrations.size(), c.padsAndIds.size());
    for (size_t i = 0; i < c.padsAndIds.size(); i++) {
        auto [pad, id] = c.padsAndIds[i];
        // The block's address is only known after the load, so it is taken from the recording and
        // then expected again in the matching Free.
        int64_t block = registrations[i].second;
        expected.push_back({"Alloc", {108}});
        expected.push_back({"Register", {pad, kInitHandle, block}});
        expected.push_back({"SlaveID", {pad, id}});
        lines.push_back(ConnectLine(pad));
        // The fake allocator fills new memory with 0xCC, so zeros here show that the module
        // cleared all 108 bytes. The block may be read because the module is still loaded.
        std::vector<unsigned char> zeros(108, 0);
        EXPECT_EQ(std::memcmp(reinterpret_cast<void *>(block), zeros.data(), zeros.size()), 0)
            << "block of pad " << pad << " not zero-filled";
    }
    std::vector<std::string> printed;
    if (c.ignoredBits) {
        // Position 3 is right after the three version checks and before the first allocation: the
        // ignored bits are reported once, ahead of any pad.
        expected.insert(expected.begin() + 3, Call{"Printf", {}});
        printed.push_back(std::string("[rn6752_init_driver] chmap bits ") + c.ignoredBits +
                          " select no sensor pad and are ignored\n");
    }
    EXPECT_EQ(Fake().calls, expected);
    EXPECT_EQ(Fake().printkLines, lines);
    EXPECT_EQ(Fake().printfLines, printed);

    Fake().calls.clear();
    Unload();
    std::vector<Call> released;
    // Unloading goes in the order of registration, and each pad is released before its block is
    // freed, so the framework does not hold a pointer to freed memory.
    for (size_t i = 0; i < c.padsAndIds.size(); i++) {
        released.push_back({"Release", {c.padsAndIds[i].first}});
        released.push_back({"Free", {registrations[i].second}});
    }
    EXPECT_EQ(Fake().calls, released);
}

// Bits 0 to 3 of chmap select pads, and byte n of the slave ids belongs to pad n. For 0x7FFFFFF2
// the low four bits are 2, so only pad 1 is registered, with id (0x44332211 >> 8) & 0xFF = 0x22,
// and the remaining bits 0x7ffffff0 are reported. A chmap of 0 loads without any pad and without a
// message.
INSTANTIATE_TEST_SUITE_P(
    Chmap, PadRegistration,
    ::testing::Values(PadCase{"none_by_default", 0, 0, {}},
                      PadCase{"pads_0_and_2", 5, 0, {{0, 0}, {2, 0}}},
                      PadCase{"bit_4_is_no_pad", 16, 0x44332211, {}, "0x10"},
                      PadCase{"high_bits_ignored", 0x7FFFFFF2, 0x44332211, {{1, 0x22}}, "0x7ffffff0"},
                      PadCase{"sign_bit_alone", INT32_MIN, 0x44332211, {}, "0x80000000"},
                      PadCase{"one_id_byte_per_pad", 15, 0x33221100, {{0, 0x00}, {1, 0x11}, {2, 0x22}, {3, 0x33}}},
                      PadCase{"negative_ids_give_0xff", 15, -1, {{0, 0xFF}, {1, 0xFF}, {2, 0xFF}, {3, 0xFF}}},
                      PadCase{"negative_chmap", -1, static_cast<int>(0x80C0E0F0u),
                              {{0, 0xF0}, {1, 0xE0}, {2, 0xC0}, {3, 0x80}}, "0xfffffff0"},
                      PadCase{"pad_3_alone", 8, 0x5A000000, {{3, 0x5A}}}),
    kmx_test::CaseName());

// Answers of the three version checks, the load's result, and how far the checks get before one
// refuses.
struct VersionCase {
    const char *label;
    int handleVer, ifVer, i2cVer;
    int result;
    size_t versionCalls; // how many of the three checks were made
};

// Names the case in test listings instead of dumping its bytes.

class VersionChecks : public ModuleEntry, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionChecks, OnlyMinusOneRefuses)
{
    const VersionCase &c = GetParam();
    Fake().handleVerResult = c.handleVer;
    Fake().ifVerResult = c.ifVer;
    Fake().i2cVerResult = c.i2cVer;
    // Selects a pad, so that a load which went on after a refusal would leave an Alloc or Register
    // behind.
    IntParam("chmap") = 1;

    ASSERT_EQ(Load(), c.result);

    std::vector<Call> checks = {{"HandleVer", {2, 2}}, {"IFVer", {2, 1}}, {"I2CVer", {1, 1}}};
    // Keeps the checks up to and including the one that refused: with the handle version refused
    // only the first remains, and the other two must not be asked.
    checks.resize(c.versionCalls);
    EXPECT_EQ(Fake().CallsOf({"HandleVer", "IFVer", "I2CVer"}), checks);
    if (c.result == -1) {
        EXPECT_EQ(Fake().calls, checks) << "nothing allocated or registered after a refusal";
        EXPECT_TRUE(Fake().printkLines.empty());
    } else {
        EXPECT_EQ(Fake().Count("Register"), 1u);
    }
}

// A refusal is exactly -1. Other values, -2 among them, let the load go on, so a test for negative
// answers would break the minus_two case.
INSTANTIATE_TEST_SUITE_P(Results, VersionChecks,
                         ::testing::Values(VersionCase{"all_accept", 0, 0, 0, 0, 3},
                                           VersionCase{"handle_refused", -1, 0, 0, -1, 1},
                                           VersionCase{"interface_refused", 0, -1, 0, -1, 2},
                                           VersionCase{"i2c_refused", 0, 0, -1, -1, 3},
                                           VersionCase{"minus_two_accepts", -2, -2, -2, 0, 3},
                                           VersionCase{"positive_accepts", 1, 7, 2, 0, 3}),
                         kmx_test::CaseName());

TEST_F(ModuleEntry, ParametersThatNothingReadsChangeNothing)
{
    IntParam("chmap") = 6;
    // Pads 1 and 2 are selected by chmap 6; their ids are bytes 1 and 2, 0x20 and 0x30.
    IntParam("i2c_slave_id") = 0x00302010;
    ASSERT_EQ(Load(), 0);
    // Register is left out because its arguments include the block's address, which may differ
    // between loads. The pads are compared separately at the end.
    std::vector<Call> plain = Fake().CallsOf({"HandleVer", "IFVer", "I2CVer", "Alloc", "SlaveID"});
    std::vector<PrintkLine> plainLines = Fake().printkLines;
    auto plainPads = Registrations();
    Unload();

    // Clears the record of the first load, so that the second one can be compared with it from the
    // start.
    ResetFake();
    // Static, because the module's parameter keeps pointing at it until TearDown, which runs after
    // this function has returned.
    static char otherMclk[] = "27MHz";
    CharpParam("mclk") = otherMclk;
    IntParam("hdr_lane_num") = 1;
    IntParam("lane_num") = 4;
    ASSERT_EQ(Load(), 0);
    EXPECT_EQ(Fake().CallsOf({"HandleVer", "IFVer", "I2CVer", "Alloc", "SlaveID"}), plain);
    EXPECT_EQ(Fake().printkLines, plainLines);
    auto pads = Registrations();
    ASSERT_EQ(pads.size(), plainPads.size());
    for (size_t i = 0; i < pads.size(); i++)
        EXPECT_EQ(pads[i].first, plainPads[i].first);
}

TEST_F(ModuleEntry, UnloadReleasesThePadsOfTheLoadNotOfTheCurrentChmap)
{
    // 5 selects pads 0 and 2, the later 10 selects pads 1 and 3. With no pad in common, an unload
    // that read chmap again would release entirely different ones.
    IntParam("chmap") = 5;
    ASSERT_EQ(Load(), 0);
    auto pads = Registrations();
    ASSERT_EQ(pads.size(), 2u);

    IntParam("chmap") = 10; // written through the parameter file while loaded
    Fake().calls.clear();
    Unload();
    std::vector<Call> expected = {
        {"Release", {0}}, {"Free", {pads[0].second}}, {"Release", {2}}, {"Free", {pads[1].second}}};
    EXPECT_EQ(Fake().calls, expected);

    Fake().calls.clear();
    // Goes through the module's exit once more, which must have forgotten the pads it released a
    // moment ago.
    Unload(); // nothing left to release
    EXPECT_TRUE(Fake().calls.empty());
}

// The framework's side of one pad: the registered initialiser fills a handle
// around the registered block, then the callbacks bring the decoder up.
TEST_F(ModuleEntry, FrameworkDrivesARegisteredPad)
{
    // chmap 2 is pad 1 alone, and its id is the second byte of 0x5A00, which is 0x5A.
    IntParam("chmap") = 2;
    IntParam("i2c_slave_id") = 0x5A00;
    ASSERT_EQ(Load(), 0);
    std::vector<Call> registered = Fake().CallsOf({"Register"});
    ASSERT_EQ(registered.size(), 1u);
    // The fake recorded the pointers as integers. Casting them back lets the test use exactly the
    // initialiser and the block that the module registered.
    auto initHandle = reinterpret_cast<SensorInitHandleFn>(static_cast<intptr_t>(registered[0].args[1]));
    auto block = reinterpret_cast<SensorPrivateData *>(static_cast<intptr_t>(registered[0].args[2]));

    SensorHandle handle;
    std::memset(&handle, 0, sizeof(handle));
    handle.private_data = block;
    handle.i2c_ops = &Fake().i2cOps;
    handle.if_ops = &Fake().ifOps;
    // Needed before the first callback: without it the fake would count each I2C call as having a
    // wrong configuration.
    Fake().expectedCfg = &handle.i2c_cfg;
    ASSERT_EQ(initHandle(&handle), 0);
    EXPECT_EQ(block->frame_lines, 1364u);
    EXPECT_EQ(block->frame_rate, 25u);

    // Three good readings of the status register; a fourth read would run past the script and
    // fail.
    Fake().chip.statusScript = {0x25, 0x25, 0x25};
    EXPECT_EQ(handle.poweron(&handle, 1), 0);
    EXPECT_EQ(handle.init(&handle), 0);
    SensorSrcAttr attr{};
    EXPECT_EQ(handle.bt656_get_src_attr(&handle, 0, &attr), 0);
    EXPECT_EQ(attr.status, 2u);
    EXPECT_EQ(attr.width, 1280u);
    EXPECT_EQ(attr.fps, 30u);
    EXPECT_EQ(handle.poweroff(&handle, 1), 0);
    // Zero means that each I2C call passed the fake's own operation table and this handle's
    // configuration.
    EXPECT_EQ(Fake().badI2cArguments, 0);
    EXPECT_EQ(Fake().Count("write"), 52u); // the table, then the page selection
    EXPECT_TRUE(Fake().printfLines.empty());

    Fake().calls.clear();
    Unload();
    // The block released is the one the handle was using, though the handle itself is not the
    // module's and is not touched.
    EXPECT_EQ(Fake().calls, (std::vector<Call>{{"Release", {1}}, {"Free", {Addr(block)}}}));
}

// The pad that fails is given separately, because the ordinal counts allocations and not pads:
// with chmap 10 allocation 0 is for pad 1 and allocation 1 is for pad 3.
struct AllocFailureCase {
    const char *label;
    int chmap;
    int failingAlloc;             // ordinal of the allocation that fails
    std::vector<int> registered;  // pads registered before the failure, in order
    int failingPad;
};

// Names the case in test listings instead of dumping its bytes.

class AllocationFailure : public ModuleEntry, public ::testing::WithParamInterface<AllocFailureCase> {};

TEST_P(AllocationFailure, UndoesEveryRegistrationInReverseAndFails)
{
    const AllocFailureCase &c = GetParam();
    IntParam("chmap") = c.chmap;
    // Set after SetUp's reset, which starts the allocation count at 0 again.
    Fake().allocFailAt = c.failingAlloc;

    ASSERT_EQ(Load(), -ENOMEM) << "insmod shows \"Cannot allocate memory\"";

    auto pads = Registrations();
    ASSERT_EQ(pads.size(), c.registered.size());
    // The connect lines stay printed for pads that are undone afterwards, so they are expected
    // too.
    std::vector<PrintkLine> lines;
    for (int pad : c.registered)
        lines.push_back(ConnectLine(pad));
    EXPECT_EQ(Fake().printkLines, lines);
    ASSERT_EQ(Fake().printfLines.size(), 1u);
    EXPECT_EQ(Fake().printfLines[0],
              "[rn6752_init_driver] no memory for the private data of sensor pad " + std::to_string(c.failingPad) +
                  "\n");

    // After the failed allocation: the failure line, then the pads released
    // from the last registered to the first, each before its block is freed.
    std::vector<Call> tail = {{"Printf", {}}};
    // Counts down with an unsigned index: the test happens before the decrement, so the body sees
    // size - 1 down to 0, and does not run at all when no pad was registered.
    for (size_t i = pads.size(); i-- > 0;) {
        tail.push_back({"Release", {pads[i].first}});
        tail.push_back({"Free", {pads[i].second}});
    }
    const auto &calls = Fake().calls;
    // Guards the index arithmetic below, which would wrap around if fewer calls had been recorded.
    ASSERT_GE(calls.size(), tail.size() + 1);
    // The failed Alloc stands just before the tail. In the second_pad case the tail is Printf,
    // Release and Free, so it is the fourth call from the end.
    EXPECT_EQ((Call{"Alloc", {108}}), calls[calls.size() - tail.size() - 1]);
    EXPECT_EQ(std::vector<Call>(calls.end() - static_cast<long>(tail.size()), calls.end()), tail);
    EXPECT_TRUE(Fake().liveBlocks.empty());

    // The exit must find nothing to do, even though the load had registered pads before it failed.
    Fake().calls.clear();
    Unload();
    EXPECT_TRUE(Fake().calls.empty()) << "a failed load leaves nothing for unload";
}

// From failing at the very first pad, where there is nothing to undo, to failing at the last,
// where three pads are undone. In sparse_pads the pad number and the ordinal differ.
INSTANTIATE_TEST_SUITE_P(Pads, AllocationFailure,
                         ::testing::Values(AllocFailureCase{"first_pad", 15, 0, {}, 0},
                                           AllocFailureCase{"second_pad", 15, 1, {0}, 1},
                                           AllocFailureCase{"last_pad", 15, 3, {0, 1, 2}, 3},
                                           AllocFailureCase{"sparse_pads", 10, 1, {1}, 3}),
                         kmx_test::CaseName());

// Which selected pads are held by someone else, and which ones must therefore end up as the
// module's.
struct RefusedPadCase {
    const char *label;
    int chmap;
    std::set<uint32_t> held; // pads another driver holds
    int refusal;             // what the framework answers for them
    std::vector<int> ours;   // pads registered as the module's, in order
};

// Names the case in test listings instead of dumping its bytes.

class RefusedPad : public ModuleEntry, public ::testing::WithParamInterface<RefusedPadCase> {};

// A pad that another driver holds stays that driver's: the module frees the
// block it offered, writes no slave id for it, never releases it, and loads
// the other pads as before.
TEST_P(RefusedPad, IsLeftToItsOwner)
{
    const RefusedPadCase &c = GetParam();
    IntParam("chmap") = c.chmap;
    IntParam("i2c_slave_id") = 0x44332211;
    Fake().heldPads = c.held;
    Fake().registerRefusal = c.refusal;

    ASSERT_EQ(Load(), 0);

    std::vector<Call> expected = {{"HandleVer", {2, 2}}, {"IFVer", {2, 1}}, {"I2CVer", {1, 1}}};
    std::vector<std::string> printed;
    std::vector<PrintkLine> lines;
    std::map<int64_t, int64_t> ourBlocks;
    // The fake records a registration before it answers, so refused pads are in this list as well
    // and are sorted out by the test below.
    for (const auto &[pad, block] : Registrations()) {
        expected.push_back({"Alloc", {108}});
        expected.push_back({"Register", {pad, kInitHandle, block}});
        // For a refused pad the sequence ends with a message and the freeing of its block; the
        // SlaveID call and the connect line appear only for an accepted one.
        if (c.held.count(static_cast<uint32_t>(pad))) {
            expected.push_back({"Printf", {}});
            expected.push_back({"Free", {block}});
            printed.push_back("[rn6752_init_driver] sensor pad " + std::to_string(pad) + " refused by the framework (" +
                              std::to_string(c.refusal) + "), left to its owner\n");
        } else {
            // For pad 2 the shift is 16: 0x44332211 >> 16 = 0x4433, and the low byte is 0x33.
            expected.push_back({"SlaveID", {pad, (0x44332211 >> (8 * pad)) & 0xFF}});
            lines.push_back(ConnectLine(static_cast<int>(pad)));
            ourBlocks[pad] = block;
        }
    }
    EXPECT_EQ(Fake().calls, expected);
    EXPECT_EQ(Fake().printfLines, printed);
    EXPECT_EQ(Fake().printkLines, lines);

    Fake().calls.clear();
    Unload();
    std::vector<Call> released;
    // Uses the list written in the case and not the pads collected above, so the expected owners
    // are stated independently of what the load did.
    for (int pad : c.ours) {
        released.push_back({"Release", {pad}});
        released.push_back({"Free", {ourBlocks[pad]}});
    }
    EXPECT_EQ(Fake().calls, released) << "only the module's own pads are released";
}

// Refusal is not limited to -1 here: -16 must be handled the same way and appear in the message.
// Even when all four pads are refused the load succeeds.
INSTANTIATE_TEST_SUITE_P(Owners, RefusedPad,
                         ::testing::Values(RefusedPadCase{"first_of_two", 3, {0}, -1, {1}},
                                           RefusedPadCase{"middle_of_three", 7, {1}, -1, {0, 2}},
                                           RefusedPadCase{"any_negative_answer", 5, {2}, -16, {0}},
                                           RefusedPadCase{"every_pad", 15, {0, 1, 2, 3}, -1, {}}),
                         kmx_test::CaseName());

// A refused pad is not the module's, so a later allocation failure's undo
// leaves it alone too.
TEST_F(ModuleEntry, AllocationFailureAfterARefusedPadReleasesOnlyTheModulesPads)
{
    IntParam("chmap") = 7;
    Fake().heldPads = {1};
    // Allocations 0, 1 and 2 belong to pads 0, 1 and 2. Pad 0 is registered, pad 1 is refused, and
    // pad 2 gets no memory, so the undo has only pad 0 to release.
    Fake().allocFailAt = 2;
    ASSERT_EQ(Load(), -ENOMEM);
    EXPECT_EQ(Fake().CallsOf({"Release"}), (std::vector<Call>{{"Release", {0}}}));
    EXPECT_EQ(Fake().CallsOf({"SlaveID"}), (std::vector<Call>{{"SlaveID", {0, 0}}}));
}

// A text written to the parameter, and either the error it must give or the 32 bits it must leave.
struct SlaveIdText {
    const char *text;
    int error;    // 0, or what the kernel reports for the text
    uint32_t bits; // the parameter's value after it, when accepted
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SlaveIdText &c, std::ostream *os) { *os << '"' << c.text << '"'; }

class SlaveIdParameter : public ModuleEntry, public ::testing::WithParamInterface<SlaveIdText> {};

// Every int keeps its meaning; hex or decimal above INT_MAX gives the same
// 32 bits, so that pad 3's id can be 0x80 or more as board files write it.
TEST_P(SlaveIdParameter, TakesAnIntOrTheSame32BitsUnsigned)
{
    const SlaveIdText &c = GetParam();
    // A value that none of the accepted texts produces, so it shows both a store after an error
    // and a missing store after success.
    const uint32_t before = 0x5A5A5A5A;
    IntParam("i2c_slave_id") = static_cast<int>(before);
    EXPECT_EQ(ShimSetParam("i2c_slave_id", c.text), c.error);
    // Compared as unsigned, so that -1 and 0xFFFFFFFF count as the same bits.
    EXPECT_EQ(static_cast<uint32_t>(IntParam("i2c_slave_id")), c.error ? before : c.bits);
}

// 857870592 is 0x33221100 in decimal. The accepted range runs from -2147483648 to 4294967295, and
// one step beyond either end gives -ERANGE. The cases are named by index because the texts contain
// characters that a test name cannot have.
INSTANTIATE_TEST_SUITE_P(Texts, SlaveIdParameter,
                         ::testing::Values(SlaveIdText{"0", 0, 0}, SlaveIdText{"0x33221100", 0, 0x33221100},
                                           SlaveIdText{"857870592", 0, 0x33221100}, SlaveIdText{"-1", 0, 0xFFFFFFFF},
                                           SlaveIdText{"-2147483648", 0, 0x80000000},
                                           SlaveIdText{"0x80000000", 0, 0x80000000},
                                           SlaveIdText{"0xFFFFFFFF", 0, 0xFFFFFFFF},
                                           SlaveIdText{"4294967295", 0, 0xFFFFFFFF},
                                           SlaveIdText{"0x7a000000\n", 0, 0x7A000000},
                                           SlaveIdText{"0x100000000", -ERANGE, 0},
                                           SlaveIdText{"-2147483649", -ERANGE, 0},
                                           SlaveIdText{"pad3", -EINVAL, 0}, SlaveIdText{"", -EINVAL, 0}),
                         [](const auto &tc) { return "case_" + std::to_string(tc.index); });

// chmap stays a plain int: the kernel refuses what does not fit.
TEST_F(ModuleEntry, ChmapTakesIntsOnly)
{
    // 0x80000000 is one more than INT_MAX and is refused, although the same bits can be written as
    // -2147483648. This is the difference from i2c_slave_id, which takes both.
    EXPECT_EQ(ShimSetParam("chmap", "0x80000000"), -ERANGE);
    EXPECT_EQ(ShimSetParam("chmap", "-2147483648"), 0);
    EXPECT_EQ(IntParam("chmap"), INT32_MIN);
}

} // namespace
