#include "channel_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

// The offsets themselves are checked at compile time; this checks what the
// accessors read and write, byte by byte, in an area in ordinary memory.
TEST(AudioAreaLayout, AccessorsTouchTheDocumentedBytes)
{
    auto area = std::make_unique<AudioArea>();
    std::memset(area.get(), 0, sizeof(AudioArea));
    auto *bytes = reinterpret_cast<unsigned char *>(area.get());

    EXPECT_FALSE(IsAreaInitialised(*area));
    area->header.areaSize = kAreaSize;
    EXPECT_TRUE(IsAreaInitialised(*area));
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 17408);

    StoreStatus(area->channel[2], Stopping);
    EXPECT_EQ(bytes[40 + 2 * 4164 + 2], 3);
    EXPECT_EQ(LoadStatus(area->channel[2]), Stopping);

    bytes[40 + 3 * 4164 + 6] = 0x34;
    bytes[40 + 3 * 4164 + 7] = 0x12;
    EXPECT_EQ(LoadSampleCount(area->channel[3]), 0x1234);
}
