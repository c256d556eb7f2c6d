// An AudioService over an initialised area in anonymous memory (which its
// CloseArea unmaps), with the recording MI_AO fake behind it.
#pragma once

#include "audio_service.h"
#include "mi_ao_fake.h"
#include "shared_area.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <memory>
#include <vector>

// Returns null when the mapping fails. Otherwise the caller owns the mapping until it hands the
// area to an AudioService.
inline AudioArea *MapAnonymousArea()
{
    void *memory = mmap(nullptr, kAreaSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    auto *area = static_cast<AudioArea *>(memory);
    InitialiseArea(area, kAreaSize);
    return area;
}

// The service owns the area; the raw pointer is only for the tests' own access and dangles once
// the service is reset.
class ServiceUnitTest : public ::testing::Test {
protected:
    std::unique_ptr<AudioService> service;
    AudioArea *area = nullptr;

    void SetUp() override
    {
        mi_ao_fake::Reset();
        area = MapAnonymousArea();
        ASSERT_NE(area, nullptr);
        service = std::make_unique<AudioService>(area);
    }

    void TearDown() override
    {
        // The mixer thread has to end before the reset unmaps the area it works on. After a failed
        // SetUp there is no service to stop.
        if (service)
            service->StopThread();
        service.reset();
    }

    // Puts `samples` into channel `number` as a writer would have.
    void Fill(int number, const std::vector<int16_t> &samples, uint8_t status = Idle)
    {
        // This replaces the channel's content without taking lockSem, so the mixer must not be
        // running, and samples must fit the channel's buffer.
        ChannelRecord &channel = area->channel[number];
        std::copy(samples.begin(), samples.end(), channel.samples);
        channel.nSamples = static_cast<uint16_t>(samples.size());
        channel.nWriteTotal += static_cast<uint32_t>(samples.size());
        channel.status = status;
    }
};

// Counts up by one from start and begins again after 20000 samples, so a lost or shifted sample
// shows as a wrong value.
inline std::vector<int16_t> Ramp(size_t count, int start)
{
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>(start + static_cast<int>(i % 20000));
    return samples;
}
