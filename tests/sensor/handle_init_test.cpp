// Handle initialisation and the callbacks with fixed answers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fake_framework.h"

namespace {

// The handle as the framework hands it over: its own bytes in a pattern,
// its pointers set.
struct PadHandle {
    // The handle points at the priv beside it, so a PadHandle has to stay where it was built: a
    // copy would still point at the first object's block.
    SensorHandle handle;
    SensorPrivateData priv;

    explicit PadHandle(unsigned char pattern)
    {
        // The pattern goes in before the pointers, since it covers the whole handle and would
        // overwrite them.
        std::memset(&handle, pattern, sizeof(handle));
        std::memset(&priv, 0, sizeof(priv));
        handle.private_data = &priv;
        handle.i2c_ops = &Fake().i2cOps;
        handle.if_ops = &Fake().ifOps;
    }
};

// The first differing byte of two objects, or -1.
template <typename T> long FirstDifference(const T &a, const T &b)
{
    // Comparing bytes instead of fields also catches a write to a place that no field list
    // mentions. The result is an offset, which leads straight to the field concerned.
    auto pa = reinterpret_cast<const unsigned char *>(&a);
    auto pb = reinterpret_cast<const unsigned char *>(&b);
    for (size_t i = 0; i < sizeof(T); i++)
        if (pa[i] != pb[i])
            return static_cast<long>(i);
    return -1;
}

// What the initialiser must make of a handle: every value it writes, and
// nothing else changed.
SensorHandle ExpectedHandle(const SensorHandle &given)
{
    // Starting from the handle as given means that whatever is not assigned below is expected to
    // keep its old bytes.
    SensorHandle h = given;
    std::memcpy(h.model_name, "rn6752_MIPI", 12); // the text and its zero, no more
    h.i2c_cfg.data_format = 1;
    h.i2c_cfg.mode = 0;
    h.i2c_cfg.speed = 20000;
    h.i2c_cfg.slave_address = 0x5A;
    h.attr_72 = 2;
    h.attr_76 = 2;
    h.attr_80 = 1;
    h.attr_84 = 1;
    h.reset_active_level = 1;
    h.power_down_active_level = 1;
    h.attr_96 = h.attr_100 = h.attr_104 = 0;
    h.attr_108 = 1;
    h.attr_112 = h.attr_116 = 0;
    h.bus_mode = 1;
    h.attr_124 = 2;
    h.attr_128 = 5;
    h.attr_132 = 0;
    // One entry in the table, and it is the selected one. The lookups tested further down compare
    // an index with res_count, so these two values decide what they accept.
    h.res_count = 1;
    h.res_current = 0;
    SensorVideoRes &res = h.res_table[0];
    res.width = 1920;
    res.height = 1080;
    res.max_fps = 25;
    res.min_fps = 8;
    res.crop_x = res.crop_y = 0;
    res.output_width = 1920;
    res.output_height = 1080;
    std::memcpy(res.text, "1920x1080", 10);
    h.lane_count = 2;
    h.attr_924 = h.attr_928 = h.attr_932 = 0;
    h.attr_940 = 9;
    h.attr_944 = 0;
    h.mclk_id = 0;
    h.attr_964 = 1024;

    // Callback slots that are missing from this list are expected to keep the bytes they were
    // handed over with.
    h.poweron = pCus_poweron;
    h.poweroff = pCus_poweroff;
    h.init = pCus_init;
    h.release = rn6752_cus_camsensor_release_handle;
    h.set_pattern_mode = rn6752_SetPatternMode;
    h.get_sensor_id = pCus_GetSensorID;
    h.get_video_res = pCus_GetVideoRes;
    h.get_cur_video_res = pCus_GetCurVideoRes;
    h.set_video_res = pCus_SetVideoRes;
    h.get_orien = pCus_GetOrien;
    h.set_orien = pCus_SetOrien;
    h.ae_status_notify = pCus_AEStatusNotify;
    h.get_ae_usecs = pCus_GetAEUSecs;
    h.set_ae_usecs = pCus_SetAEUSecs;
    h.get_ae_gain = pCus_GetAEGain;
    h.set_ae_gain = pCus_SetAEGain;
    h.get_ae_min_max_usecs = pCus_GetAEMinMaxUSecs;
    h.get_ae_min_max_gain = pCus_GetAEMinMaxGain;
    h.get_fps = pCus_GetFPS;
    h.set_fps = pCus_SetFPS;
    h.set_ae_gain_cal = pCus_SetAEGain_cal;
    h.set_cali_data_gain_linearity = pCus_setCaliData_gain_linearity;
    h.get_shutter_info = rn6752_GetShutterInfo;
    h.get_video_res_num = pCus_GetVideoResNum;
    h.cust_define_function = pCus_CustDefineFunction;
    h.bt656_get_src_attr = pCus_BT656_GetSrcAttr;
    return h;
}

// The private block: 1364 at byte 56, 25 at byte 88, flag at 104 cleared.
SensorPrivateData ExpectedPrivate(const SensorPrivateData &given)
{
    SensorPrivateData p = given;
    // The block is patched by byte offset and not by field name, so a field that moved in the
    // header would show up as a difference.
    auto bytes = reinterpret_cast<unsigned char *>(&p);
    // 0x05 * 256 + 0x54 = 1280 + 84 = 1364.
    const unsigned char lines[4] = {0x54, 0x05, 0, 0}; // 1364, little-endian
    const unsigned char rate[4] = {25, 0, 0, 0};
    std::memcpy(bytes + 56, lines, 4);
    std::memcpy(bytes + 88, rate, 4);
    bytes[104] = 0;
    return p;
}

// The parameter is the byte that fills the handle before initialisation. Several patterns are
// needed because a value that happens to equal the fill byte would hide a missing write.
class HandleInit : public ::testing::TestWithParam<unsigned char> {
protected:
    void SetUp() override { ResetFake(); }
};

TEST_P(HandleInit, WritesExactlyTheDecoderDescription)
{
    PadHandle pad(GetParam());
    // The constructor zeroed the private block, which would hide both the clearing of byte 104 and
    // a stray zero written elsewhere, so the pattern goes in here as well.
    std::memset(&pad.priv, GetParam(), sizeof(pad.priv));
    // Both expectations copy the current bytes, so they must be built before the initialiser runs.
    const SensorHandle expected = ExpectedHandle(pad.handle);
    const SensorPrivateData expectedPriv = ExpectedPrivate(pad.priv);

    ASSERT_EQ(rn6752_cus_camsensor_init_handle(&pad.handle), 0);
    EXPECT_EQ(FirstDifference(pad.handle, expected), -1);
    EXPECT_EQ(FirstDifference(pad.priv, expectedPriv), -1);
    EXPECT_TRUE(Fake().calls.empty()) << "the initialiser calls nothing";

    // Initialising again leaves the handle as after the first time.
    SensorHandle once = pad.handle;
    ASSERT_EQ(rn6752_cus_camsensor_init_handle(&pad.handle), 0);
    EXPECT_EQ(FirstDifference(pad.handle, once), -1);
}

// Where pointers have 32 bits (the board), the same image again by byte
// offset, apart from the field names of the header.
TEST_P(HandleInit, BoardOffsetsHoldTheDecoderDescription)
{
    if (sizeof(void *) != 4)
        GTEST_SKIP() << "byte offsets are the board's 32-bit ones";
    PadHandle pad(GetParam());
    // With another size the offsets below would mean nothing, and the copy into the 1096-byte
    // array would not match the handle.
    ASSERT_EQ(sizeof(SensorHandle), 1096u);
    unsigned char expected[1096];
    std::memcpy(expected, &pad.handle, sizeof(expected));
    // Writes the value lowest byte first, as the board stores it: put(56, 20000, 4) turns 20000 =
    // 0x4E20 into 20 4E 00 00 at bytes 56 to 59.
    auto put = [&](size_t offset, uint64_t value, size_t bytes) {
        for (size_t i = 0; i < bytes; i++)
            expected[offset + i] = static_cast<unsigned char>(value >> (8 * i));
    };
    // Pairs of byte offset and 32-bit value. An offset that is left out keeps the fill pattern, so
    // a write there fails the test.
    const std::pair<size_t, uint32_t> words[] = {
        {48, 1},     {52, 0},    {56, 20000}, {72, 2},    {76, 2},    {80, 1},     {84, 1},    {88, 1},
        {92, 1},     {96, 0},    {100, 0},    {104, 0},   {108, 1},   {112, 0},    {116, 0},   {120, 1},
        {124, 2},    {128, 5},   {132, 0},    {144, 1},   {148, 0},   {152, 1920}, {156, 1080}, {160, 25},
        {164, 8},    {168, 0},   {172, 0},    {176, 1920}, {180, 1080}, {920, 2},  {924, 0},   {928, 0},
        {932, 0},    {940, 9},   {944, 0},    {960, 0},   {964, 1024}};
    for (auto [offset, value] : words)
        put(offset, value, 4);
    // The slave address is 16 bits wide, so only bytes 60 and 61 change and the two after them
    // keep the pattern.
    put(60, 0x5A, 2);
    std::memcpy(expected + 4, "rn6752_MIPI", 12);
    std::memcpy(expected + 184, "1920x1080", 10);
    auto address = [](auto fn) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(fn)); };
    // The gaps at 984, 992, 996, 1028 and 1088 are deliberate: those words must come through with
    // the pattern untouched. The last slot, 1092, ends exactly at the handle's 1096 bytes.
    const std::pair<size_t, uint64_t> slots[] = {
        {972, address(pCus_poweron)},
        {976, address(pCus_poweroff)},
        {980, address(pCus_init)},
        {988, address(rn6752_cus_camsensor_release_handle)},
        {1000, address(rn6752_SetPatternMode)},
        {1004, address(pCus_GetSensorID)},
        {1008, address(pCus_GetVideoRes)},
        {1012, address(pCus_GetCurVideoRes)},
        {1016, address(pCus_SetVideoRes)},
        {1020, address(pCus_GetOrien)},
        {1024, address(pCus_SetOrien)},
        {1032, address(pCus_AEStatusNotify)},
        {1036, address(pCus_GetAEUSecs)},
        {1040, address(pCus_SetAEUSecs)},
        {1044, address(pCus_GetAEGain)},
        {1048, address(pCus_SetAEGain)},
        {1052, address(pCus_GetAEMinMaxUSecs)},
        {1056, address(pCus_GetAEMinMaxGain)},
        {1060, address(pCus_GetFPS)},
        {1064, address(pCus_SetFPS)},
        {1068, address(pCus_SetAEGain_cal)},
        {1072, address(pCus_setCaliData_gain_linearity)},
        {1076, address(rn6752_GetShutterInfo)},
        {1080, address(pCus_GetVideoResNum)},
        {1084, address(pCus_CustDefineFunction)},
        {1092, address(pCus_BT656_GetSrcAttr)},
    };
    for (auto [offset, value] : slots)
        put(offset, value, 4);

    // Everything above only prepared the expected image; the handle itself still holds the pattern
    // and its three pointers up to this call.
    ASSERT_EQ(rn6752_cus_camsensor_init_handle(&pad.handle), 0);
    const unsigned char *got = reinterpret_cast<const unsigned char *>(&pad.handle);
    // Stops at the first wrong byte, whose index can be looked up in the two tables above.
    for (size_t i = 0; i < sizeof(expected); i++)
        ASSERT_EQ(got[i], expected[i]) << "byte " << i;
}

// 0x00 shows missing non-zero values, 0xFF shows missing zeros, and 0xA5 differs from both. The
// name is made from the two hex digits: 0xA5 gives 10 and 5, hence pattern_A5.
INSTANTIATE_TEST_SUITE_P(FrameworkBytes, HandleInit, ::testing::Values(0x00, 0xA5, 0xFF), [](const auto &tc) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string("pattern_") + digits[tc.param >> 4] + digits[tc.param & 15];
});

// The two refusals are told apart by their message: a null handle reports missing memory, a handle
// without a private block reports empty private data. Both return -1.
TEST(HandleInitFailure, NullHandleOrBlockIsRefusedWithoutTouchingAnything)
{
    ResetFake();
    EXPECT_EQ(rn6752_cus_camsensor_init_handle(nullptr), -1);

    PadHandle pad(0xA5);
    pad.handle.private_data = nullptr;
    // Copied after private_data was set to null, or the comparison would report the test's own
    // change.
    const SensorHandle before = pad.handle;
    EXPECT_EQ(rn6752_cus_camsensor_init_handle(&pad.handle), -1);
    EXPECT_EQ(FirstDifference(pad.handle, before), -1);

    const std::vector<std::string> lines = {"[rn6752_cus_camsensor_init_handle] not enough memory!\n",
                                            "[rn6752_cus_camsensor_init_handle] Private data is empty!\n"};
    // Comparing the whole list also proves the order and that nothing else was printed.
    EXPECT_EQ(Fake().printfLines, lines);
}

// Starts each test with an initialised handle. The tests call through the handle's slots and not
// the driver functions by name, so they also depend on the right function being in each slot.
class Callbacks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetFake();
        ASSERT_EQ(rn6752_cus_camsensor_init_handle(&pad.handle), 0);
    }
    PadHandle pad{0xA5};
};

TEST_F(Callbacks, ThoseThatDoNothingStoreNothing)
{
    // Marker values for the output arguments: a callback that stored an answer would change them.
    u32 word = 0xDEADBEEF;
    int data[4] = {7, 7, 7, 7};
    SensorHandle &h = pad.handle;
    struct Case {
        const char *name;
        std::function<int()> call;
    };
    const Case table[] = {
        {"release", [&] { return h.release(&h); }},
        {"set_pattern_mode", [&] { return h.set_pattern_mode(&h, 3); }},
        {"get_sensor_id", [&] { return h.get_sensor_id(&h, &word); }},
        {"get_orien", [&] { return h.get_orien(&h, &word); }},
        {"set_orien", [&] { return h.set_orien(&h, 1); }},
        {"get_ae_usecs", [&] { return h.get_ae_usecs(&h, &word); }},
        {"set_ae_usecs", [&] { return h.set_ae_usecs(&h, 1000); }},
        {"get_ae_gain", [&] { return h.get_ae_gain(&h, &word); }},
        {"set_ae_gain", [&] { return h.set_ae_gain(&h, 2048); }},
        {"get_fps", [&] { return h.get_fps(&h); }},
        {"set_fps", [&] { return h.set_fps(&h, 30); }},
        {"set_ae_gain_cal", [&] { return h.set_ae_gain_cal(&h, 2048); }},
        {"set_cali_data_gain_linearity", [&] { return h.set_cali_data_gain_linearity(&h, data, 4); }},
    };
    for (const Case &c : table) {
        // The copies are taken anew for each case, so a difference is reported under the name of
        // the callback that caused it.
        const SensorHandle before = h;
        const SensorPrivateData privBefore = pad.priv;
        EXPECT_EQ(c.call(), 0) << c.name;
        EXPECT_EQ(word, 0xDEADBEEFu) << c.name;
        EXPECT_EQ(data[0] + data[1] + data[2] + data[3], 28) << c.name;
        EXPECT_EQ(FirstDifference(h, before), -1) << c.name;
        EXPECT_EQ(FirstDifference(pad.priv, privBefore), -1) << c.name;
    }
    // Initialising the handle in SetUp records no calls either, so the list must still be empty
    // after all the callbacks.
    EXPECT_TRUE(Fake().calls.empty());
}

TEST_F(Callbacks, VideoResolutionLookups)
{
    SensorHandle &h = pad.handle;
    // The result pointer starts out at this object; a refused lookup must leave it there.
    SensorVideoRes sentinel{};
    struct Case {
        u32 resCount;
        u32 index;
        int result;
        SensorVideoRes *stored;
    };
    // An index is valid when it is below res_count, compared as unsigned. Index 1 with a count of
    // 1 is just past the end, a count of 0 refuses even index 0, and a count of 3 makes index 2
    // valid though only entry 0 was filled in.
    const Case table[] = {
        {1, 0, 0, &h.res_table[0]},
        {1, 1, -1, &sentinel},
        {1, 0xFFFFFFFF, -1, &sentinel},
        {0, 0, -1, &sentinel},
        {3, 2, 0, &h.res_table[2]}, // the framework's own count decides
    };
    for (const Case &c : table) {
        h.res_count = c.resCount;
        SensorVideoRes *res = &sentinel;
        EXPECT_EQ(h.get_video_res(&h, c.index, &res), c.result) << c.index;
        EXPECT_EQ(res, c.stored) << c.index;
    }
    EXPECT_EQ(reinterpret_cast<char *>(&h.res_table[0]) - reinterpret_cast<char *>(&h),
              static_cast<long>(offsetof(SensorHandle, res_table)));
}

TEST_F(Callbacks, CurrentResolutionAndItsSelection)
{
    SensorHandle &h = pad.handle;
    SensorVideoRes sentinel{};
    struct Case {
        u32 resCurrent;
        int result;
        SensorVideoRes *stored;
    };
    // Only a current index of 0 yields an entry. The value 1 is the nearest one outside the
    // single-entry table, and 0xFFFFFFFF would pass as -1 in a signed comparison.
    const Case table[] = {
        {0, 0, &h.res_table[0]},
        {3, -1, &sentinel},
        {1, -1, &sentinel},
        {0xFFFFFFFF, -1, &sentinel},
    };
    for (const Case &c : table) {
        // Set directly in the handle, because set_video_res would not let these values in.
        h.res_current = c.resCurrent;
        u32 index = 12345;
        SensorVideoRes *res = &sentinel;
        EXPECT_EQ(h.get_cur_video_res(&h, &index, &res), c.result) << c.resCurrent;
        EXPECT_EQ(index, c.resCurrent) << "the index is stored in every case";
        EXPECT_EQ(res, c.stored) << c.resCurrent;
    }

    for (u32 request : {0u, 5u, 0xFFFFFFFFu}) {
        // Set away from 0 first, so that the 0 expected below can only come from the callback. Any
        // request, even 5, is accepted and selects entry 0.
        h.res_current = 3;
        EXPECT_EQ(h.set_video_res(&h, request), 0);
        EXPECT_EQ(h.res_current, 0u) << request;
    }

    u32 count = 99;
    EXPECT_EQ(h.get_video_res_num(&h, &count), 0);
    EXPECT_EQ(count, 1u);
}

TEST_F(Callbacks, AeStatusNotifyClearsTheFlagOnlyForStatusOne)
{
    SensorHandle &h = pad.handle;
    struct Case {
        int status;
        u8 flagBefore;
        u8 flagAfter;
    };
    // Status, flag before, flag after. With status 1 the flag 7 becomes 0; with 0, 2 or -1 it
    // stays 7, so a test for non-zero or positive status would be wrong.
    const Case table[] = {{1, 7, 0}, {1, 1, 0}, {1, 0, 0}, {0, 7, 7}, {2, 7, 7}, {-1, 7, 7}};
    for (const Case &c : table) {
        pad.priv.ae_notify_flag = c.flagBefore;
        EXPECT_EQ(h.ae_status_notify(&h, c.status), 0);
        EXPECT_EQ(pad.priv.ae_notify_flag, c.flagAfter) << c.status << " " << int(c.flagBefore);
    }
}

TEST_F(Callbacks, FixedLimitsAndShutterInfo)
{
    SensorHandle &h = pad.handle;
    u32 min = 0, max = 0;
    EXPECT_EQ(h.get_ae_min_max_usecs(&h, &min, &max), 0);
    EXPECT_EQ(min, 1u);
    EXPECT_EQ(max, 250000u);
    EXPECT_EQ(h.get_ae_min_max_gain(&h, &min, &max), 0);
    EXPECT_EQ(min, 1024u);
    EXPECT_EQ(max, 181248u);

    // Raw bytes, aligned for the struct, make it possible to see which parts the callback leaves
    // alone.
    alignas(SensorShutterInfo) unsigned char info[sizeof(SensorShutterInfo)];
    std::memset(info, 0xA5, sizeof(info));
    EXPECT_EQ(h.get_shutter_info(&h, reinterpret_cast<SensorShutterInfo *>(info)), 0);
    // The first four bytes keep the fill. Then come three little-endian words: 0x07735940 =
    // 125000000, 0x000249F0 = 150000 and 0x00007530 = 30000.
    const unsigned char expected[16] = {0xA5, 0xA5, 0xA5, 0xA5, 0x40, 0x59, 0x73, 0x07,
                                        0xF0, 0x49, 0x02, 0x00, 0x30, 0x75, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(info, expected, sizeof(expected)), 0);
}

} // namespace
