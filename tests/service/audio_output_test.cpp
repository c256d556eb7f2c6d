// The audio output's MI_AO calls, arguments and records, against the fake.
#include "case_name.h"
#include "service_unit_fixture.h"
#include "output_capture.h"

#include <cstring>
#include <ostream>

using mi_ao_fake::Call;
using Names = std::vector<std::string>;

namespace {

// Drives the audio output through a fake MI_AO library that records each call with its arguments
// and raw record bytes. The tests set the area header or the output state, script refusals where
// needed, call the service and compare the recorded calls, the captured output and the enabled
// flag. They cover the start-up sequence, switching on and off, the estimate of queued sound, the
// splitting of sends into chunks, and what happens when the library refuses a call.
uint32_t AttrWord(const mi_ao_fake::CallRecord &record, int index)
{
    uint32_t word;
    // The index counts 32-bit words: index 3 copies bytes 12 to 15. Copying avoids relying on the
    // alignment of the byte array.
    std::memcpy(&word, record.attrBytes.data() + 4 * index, 4);
    return word;
}

TEST_F(ServiceUnitTest, InitAOMakesTheWholeSequenceWithDeviceZeroAndChannelZero)
{
    kmx_test::CaptureStdout();
    service->InitAO();
    EXPECT_EQ(kmx_test::CapturedStdout(), "InitAO\n");
    EXPECT_EQ(mi_ao_fake::CallNames(),
              (Names{"InitDev", "SetPubAttr", "GetPubAttr", "Enable", "EnableChn", "SetVolume", "GetVolume"}));
    const auto calls = mi_ao_fake::Calls();
    EXPECT_EQ(calls[0].pointer, nullptr);
    for (const auto &call : calls) {
        EXPECT_EQ(call.dev, 0) << mi_ao_fake::CallName(call.call);
        EXPECT_EQ(call.chn, 0) << mi_ao_fake::CallName(call.call);
    }
    // Call 2 is GetPubAttr. It must be given a record other than the one passed to SetPubAttr, or
    // the library's answer would overwrite the request.
    EXPECT_NE(calls[2].pointer, nullptr);
    EXPECT_NE(calls[2].pointer, calls[1].pointer); // a second record for the library to fill
    EXPECT_EQ(calls[5].volumeDb, -10);
    EXPECT_EQ(calls[5].fading, 0);
    EXPECT_NE(calls[6].pointer, nullptr);
    EXPECT_TRUE(service->output.enabled);
}

struct AttrCase {
    const char *name;
    uint16_t sampleRate;
    uint8_t nChannels;
    uint32_t soundMode;
};

using kmx_test::PrintTo;

class PubAttrBytes : public ServiceUnitTest, public ::testing::WithParamInterface<AttrCase> {};

// Compares the attribute record word by word, so that a field at a wrong offset shows up as well
// as a wrong value.
TEST_P(PubAttrBytes, FollowTheAreaHeader)
{
    // The header has to be filled in before InitAO, which builds the record from it.
    area->header.sampleRate = GetParam().sampleRate;
    area->header.nChannels = GetParam().nChannels;
    kmx_test::CaptureStdout();
    service->InitAO();
    // Called only to end the capture; the text is checked in another test.
    kmx_test::CapturedStdout();
    const auto calls = mi_ao_fake::Calls();
    ASSERT_EQ(calls[1].call, Call::SetPubAttr);
    // Three words vary: the rate at offset 0, the sound mode at 12 and the channel count at 28.
    // Stereo gives 11025, 0, 0, 1, 4, 1024, 0, 2, 0, 0, 0.
    const uint32_t expected[11] = {GetParam().sampleRate, 0, 0, GetParam().soundMode, 4, 1024, 0,
                                   GetParam().nChannels, 0, 0, 0};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(AttrWord(calls[1], i), expected[i]) << "offset " << 4 * i;
}

// The odd headers show that values are passed on unclamped: a rate of 0 stays 0 and 255 channels
// stay 255. The sound mode is 0 for exactly one channel and 1 for the other counts here, zero
// included.
INSTANTIATE_TEST_SUITE_P(Headers, PubAttrBytes,
                         ::testing::Values(AttrCase{"AsCreated", 11025, 1, 0}, AttrCase{"Stereo", 11025, 2, 1},
                                           AttrCase{"RateZero", 0, 1, 0}, AttrCase{"ChannelsZero", 11025, 0, 1},
                                           AttrCase{"Wide", 65535, 255, 1}),
                         kmx_test::CaseName());

TEST_F(ServiceUnitTest, EnableAndDisableCallOnlyOnAChangeDeviceFirstOnAndLastOff)
{
    service->output.enabled = true; // as InitAO leaves it
    service->EnableAO();
    EXPECT_TRUE(mi_ao_fake::CallNames().empty());
    service->DisableAO();
    // The repeated call must add nothing to the record; the flag already says disabled.
    service->DisableAO();
    EXPECT_EQ(mi_ao_fake::CallNames(), (Names{"DisableChn", "Disable"}));
    EXPECT_FALSE(service->output.enabled);
    mi_ao_fake::Reset();
    service->EnableAO();
    service->EnableAO();
    EXPECT_EQ(mi_ao_fake::CallNames(), (Names{"Enable", "EnableChn"}));
    EXPECT_TRUE(service->output.enabled);
}

// What the device still has to play: each send adds its length at the
// header's pace, from the send on when it had run dry; disabling forgets it.
TEST_F(ServiceUnitTest, TheQueuedEstimateGrowsBySendsAndEndsAtDisable)
{
    kmx_test::CaptureStdout();
    service->InitAO(); // 11025 Hz mono
    kmx_test::CapturedStdout();
    // 1024 samples of 16 bits, hence the 2048 bytes given to each send.
    const std::vector<int16_t> frame(1024, 1);
    const int64_t before = MonotonicNowNs();
    EXPECT_EQ(QueuedAONs(service->output, before), 0);
    SendAO(service->output, frame.data(), 2048);
    SendAO(service->output, frame.data(), 2048);
    const int64_t after = MonotonicNowNs();
    // Two frames hold 2048 samples, which at 11025 Hz last 185759637 ns, about 186 ms.
    const int64_t twoFramesNs = 2048LL * 1000000000 / 11025;
    EXPECT_LE(QueuedAONs(service->output, after), twoFramesNs);
    // Playing starts no earlier than before, so at most after - before can have run off by now.
    // The further millisecond is slack for rounding.
    EXPECT_GE(QueuedAONs(service->output, after), twoFramesNs - (after - before) - 1000000);
    EXPECT_EQ(QueuedAONs(service->output, after + twoFramesNs), 0);
    DisableAO(service->output);
    // Asks for the same moment that gave nearly two frames above, so the zero comes from disabling
    // and not from time passing.
    EXPECT_EQ(QueuedAONs(service->output, after), 0);
}

// Unlike DisableAO, this makes the disabling calls even when the flag says disabled, and it leaves
// the flag as it was.
TEST_F(ServiceUnitTest, UninitAODisablesWhateverTheStateThenDeinitialises)
{
    for (bool enabled : {false, true}) {
        mi_ao_fake::Reset();
        service->output.enabled = enabled;
        kmx_test::CaptureStdout();
        service->UninitAO();
        EXPECT_EQ(kmx_test::CapturedStdout(), "UninitAO\n");
        EXPECT_EQ(mi_ao_fake::CallNames(), (Names{"DisableChn", "Disable", "DeInitDev"})) << enabled;
        EXPECT_EQ(service->output.enabled, enabled);
    }
}

struct ChunkCase {
    int32_t length;
    std::vector<uint32_t> chunks;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ChunkCase &c, std::ostream *os) { *os << c.length << " bytes"; }

class SendAOChunks : public ServiceUnitTest, public ::testing::WithParamInterface<ChunkCase> {};

// Checks that the chunks cover the caller's buffer in order and without gaps, and that each record
// points straight into it, with no copy in between.
TEST_P(SendAOChunks, SplitAtTwoKilobytesPointingIntoTheCallersBuffer)
{
    std::vector<unsigned char> buffer(8192);
    service->SendAO(buffer.data(), GetParam().length);
    const auto calls = mi_ao_fake::Calls();
    // Lengths of 0 and -4 expect no chunks, so they must make no call at all.
    ASSERT_EQ(calls.size(), GetParam().chunks.size());
    const unsigned char *expectedData = buffer.data();
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].call, Call::SendFrame);
        EXPECT_EQ(calls[i].timeoutMs, -1);
        EXPECT_EQ(calls[i].data, expectedData);
        EXPECT_EQ(calls[i].length, GetParam().chunks[i]);
        // Only the address and the length are ever written in the record.
        std::array<unsigned char, sizeof(AoFrame)> expected{};
        // Stores the address itself, not the bytes behind it, at offset 8 of a zeroed record; the
        // length goes to offset 84. A stray write elsewhere in the record fails the comparison.
        std::memcpy(expected.data() + 8, &expectedData, sizeof expectedData);
        std::memcpy(expected.data() + 84, &GetParam().chunks[i], 4);
        EXPECT_EQ(calls[i].frameBytes, expected) << "chunk " << i;
        expectedData += GetParam().chunks[i];
    }
}

// The cases lie on both sides of the limit: 2048 goes out whole, 2049 leaves a chunk of one byte,
// and 6000 splits into 2048, 2048 and 1904.
INSTANTIATE_TEST_SUITE_P(Lengths, SendAOChunks,
                         ::testing::Values(ChunkCase{0, {}}, ChunkCase{-4, {}}, ChunkCase{1, {1}},
                                           ChunkCase{2048, {2048}}, ChunkCase{2049, {2048, 1}},
                                           ChunkCase{6000, {2048, 2048, 1904}}));

TEST_F(ServiceUnitTest, SendAORetriesABusyDeviceWithTheSameRecordAndReportsOtherFailures)
{
    // 1025 samples are 2050 bytes: the first half sends 2048 of them as a single chunk, the second
    // half all, as chunks of 2048 and 2.
    std::vector<int16_t> samples(1025, 7);
    mi_ao_fake::ScriptSendFrameResults({static_cast<int32_t>(MI_AO_ERR_BUSY), static_cast<int32_t>(MI_AO_ERR_BUSY),
                                        static_cast<int32_t>(MI_AO_ERR_BUSY), 0});
    kmx_test::CaptureStdout();
    service->SendAO(samples.data(), 2048);
    EXPECT_EQ(kmx_test::CapturedStdout(), "");
    auto calls = mi_ao_fake::Calls();
    // Three busy answers and one success make four calls for one chunk. The retries are silent and
    // must reuse the same record unchanged.
    ASSERT_EQ(calls.size(), 4u);
    for (const auto &call : calls) {
        EXPECT_EQ(call.pointer, calls[0].pointer);
        EXPECT_EQ(call.frameBytes, calls[0].frameBytes);
    }

    // A refusal drops that chunk only; the next chunk is still sent.
    mi_ao_fake::Reset();
    mi_ao_fake::ScriptSendFrameResults({static_cast<int32_t>(0xA0052010u), 0});
    kmx_test::CaptureStdout();
    service->SendAO(samples.data(), 2050);
    EXPECT_EQ(kmx_test::CapturedStdout(), "[Warning]: MI_AO_SendFrame fail, error is 0xa0052010: \n");
    calls = mi_ao_fake::Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].length, 2u);
}

} // namespace

namespace {

// A start-up call to refuse, with the name under which the service reports it.
struct RefusalCase {
    const char *name;
    Call refused;
    const char *call; // as the line names it
};

class InitAORefusal : public ServiceUnitTest, public ::testing::WithParamInterface<RefusalCase> {};

// Each refused call gets its line, and the rest of the sequence still runs.
TEST_P(InitAORefusal, IsSaidAndTheSequenceGoesOn)
{
    mi_ao_fake::RefuseCall(GetParam().refused, static_cast<int32_t>(0xA0052001u));
    kmx_test::CaptureStdout();
    service->InitAO();
    // Exactly one complaint is expected, so a refusal must not make the later calls report
    // failures of their own.
    EXPECT_EQ(kmx_test::CapturedStdout(),
              std::string("InitAO\nvemo InitAO: ") + GetParam().call + " failed, error is 0xa0052001; going on\n");
    EXPECT_EQ(mi_ao_fake::CallNames(),
              (Names{"InitDev", "SetPubAttr", "GetPubAttr", "Enable", "EnableChn", "SetVolume", "GetVolume"}));
    // The flag ends up true even when Enable or EnableChn was the call refused.
    EXPECT_TRUE(service->output.enabled);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, InitAORefusal,
    ::testing::Values(RefusalCase{"InitDev", Call::InitDev, "MI_AO_InitDev"},
                      RefusalCase{"SetPubAttr", Call::SetPubAttr, "MI_AO_SetPubAttr"},
                      RefusalCase{"GetPubAttr", Call::GetPubAttr, "MI_AO_GetPubAttr"},
                      RefusalCase{"Enable", Call::Enable, "MI_AO_Enable"},
                      RefusalCase{"EnableChn", Call::EnableChn, "MI_AO_EnableChn"},
                      RefusalCase{"SetVolume", Call::SetVolume, "MI_AO_SetVolume"},
                      RefusalCase{"GetVolume", Call::GetVolume, "MI_AO_GetVolume"}),
    kmx_test::CaseName());

} // namespace
