// The protocol's initialisation and teardown of an area in ordinary memory,
// byte by byte.
#include "channel_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Copies the bytes out instead of casting the pointer, so alignment and aliasing rules do not
// matter; the value is read in the machine's own byte order.
uint32_t Word(const unsigned char *at) { uint32_t v; std::memcpy(&v, at, 4); return v; }
uint16_t Half(const unsigned char *at) { uint16_t v; std::memcpy(&v, at, 2); return v; }

TEST(AreaInitialisation, InitialisationDiscardsEverythingAndWritesTheInitialValues)
{
    // A non-zero fill, so that a byte InitialiseArea leaves unwritten shows up in the checks that
    // expect zero.
    std::vector<unsigned char> memory(kAreaSize, 0xA5);
    auto *area = reinterpret_cast<AudioArea *>(memory.data());
    InitialiseArea(area, memory.size());
    const unsigned char *bytes = memory.data();

    EXPECT_EQ(Word(bytes), 17408u);
    EXPECT_EQ(Half(bytes + 4), 11025u);
    EXPECT_EQ(bytes[6], 0u);
    EXPECT_EQ(bytes[7], 1u);
    EXPECT_EQ(GetAreaSemaphoreValue(&area->header.areaSem), 1);
    EXPECT_EQ(GetAreaSemaphoreValue(&area->header.wakeSem), 0);
    for (int i = 0; i < kChannelCount; ++i) {
        SCOPED_TRACE("channel " + std::to_string(i));
        // Records follow the 40-byte header without gaps: record 3 starts at 40 + 3 * 4164 = 12532
        // and ends at 16696, where the zero tail checked after the loop begins.
        const unsigned char *record = bytes + 40 + i * 4164;
        EXPECT_EQ(Half(record), 4164u);
        EXPECT_EQ(record[2], Idle);
        EXPECT_EQ(record[3], 0u);
        EXPECT_EQ(record[4], 0u);
        EXPECT_EQ(record[5], i);
        EXPECT_EQ(Half(record + 6), 0u);
        EXPECT_EQ(Word(record + 8), 0u);
        EXPECT_EQ(Word(record + 12), 0u);
        EXPECT_EQ(Word(record + 16), 0u);
        EXPECT_EQ(GetAreaSemaphoreValue(&area->channel[i].lockSem), 1);
        EXPECT_EQ(GetAreaSemaphoreValue(&area->channel[i].spaceSem), 1);
        EXPECT_EQ(GetAreaSemaphoreValue(&area->channel[i].stoppedSem), 0);
        EXPECT_EQ(std::vector<unsigned char>(record + 68, record + 4164), std::vector<unsigned char>(4096, 0));
    }
    EXPECT_EQ(std::vector<unsigned char>(bytes + 16696, bytes + 17408), std::vector<unsigned char>(712, 0));

    // Teardown must clear the size word and the semaphores too, so the whole buffer is compared,
    // not just the fields set above.
    TeardownArea(area, memory.size());
    EXPECT_EQ(memory, std::vector<unsigned char>(kAreaSize, 0));
}

} // namespace
