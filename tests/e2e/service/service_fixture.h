// What every service e2e test shares: a clean "audio-manager" before and
// after, a temporary directory for captures, a volume object of its own, and
// the service started with the wav sink at a raised speed.
#pragma once

#include "area_client.h"
#include "area_test.h"
#include "child_process.h"
#include "service_under_test.h"
#include "wav_reader.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

inline constexpr int kLineTimeoutMs = 5000;
inline constexpr int kExitTimeoutMs = 5000;

class ServiceTest : public e2e::AreaTest {
protected:
    ServiceTest() : AreaTest("kmx-service-e2e") {}

    std::string CapturePath() const { return dir + "/handed.wav"; }
    std::string PlayedPath() const { return dir + "/played.wav"; }

    // Starts KMXService capturing to CapturePath() and PlayedPath().
    void StartService(e2e::ServiceUnderTest &service, int speed = 20)
    {
        e2e::ServiceOptions options;
        options.sink = "wav:" + CapturePath();
        options.played = PlayedPath();
        options.speed = speed;
        options.env = {"MI_AO_CONTROL=" + controlName};
        ASSERT_TRUE(e2e::StartService(service, options));
    }

    // Reads the three start-up lines; the mixer runs once the last has come.
    static void ExpectStartLines(e2e::ServiceUnderTest &service)
    {
        EXPECT_EQ(e2e::ReadLines(service, e2e::kStartLines.size(), kLineTimeoutMs), e2e::kStartLines);
    }

    // Stops with SIGINT and returns the remaining stdout lines; expects exit 0.
    static std::vector<std::string> StopService(e2e::ServiceUnderTest &service)
    {
        e2e::StopResult stopped = e2e::StopService(service, SIGINT, kExitTimeoutMs);
        EXPECT_EQ(stopped.status, 0);
        return stopped.lines;
    }
};
