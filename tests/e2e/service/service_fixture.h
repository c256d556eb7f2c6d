// What every service e2e test shares: a clean "audio-manager" before and
// after, a temporary directory for captures, a volume object of its own, and
// the service started with the wav sink at a raised speed.
#pragma once

#include "area_client.h"
#include "area_test.h"
#include "child_process.h"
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
    void StartService(e2e::ChildProcess &service, const char *speed = "20")
    {
        ASSERT_TRUE(e2e::Spawn(service, KMX_SERVICE_PATH, {},
                               {"MI_AO_SINK=wav:" + CapturePath(), "MI_AO_PLAYED=" + PlayedPath(),
                                std::string("MI_AO_SPEED=") + speed, "MI_AO_CONTROL=" + controlName}));
    }

    // Reads the three start-up lines; the mixer runs once the last has come.
    static void ExpectStartLines(e2e::ChildProcess &service)
    {
        EXPECT_EQ(e2e::ReadLine(service, kLineTimeoutMs).value_or("<none>"), "vemo KMXService started");
        EXPECT_EQ(e2e::ReadLine(service, kLineTimeoutMs).value_or("<none>"), "InitAO");
        EXPECT_EQ(e2e::ReadLine(service, kLineTimeoutMs).value_or("<none>"), "vemo KMX service started...");
    }

    // Stops with SIGINT and returns the remaining stdout lines; expects exit 0.
    static std::vector<std::string> StopService(e2e::ChildProcess &service)
    {
        e2e::SendSignal(service, SIGINT);
        std::vector<std::string> lines = e2e::ReadLinesUntilEof(service, kExitTimeoutMs);
        EXPECT_EQ(e2e::WaitExit(service, kExitTimeoutMs), 0);
        return lines;
    }
};
