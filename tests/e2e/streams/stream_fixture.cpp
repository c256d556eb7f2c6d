#include "stream_fixture.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace streams {

kmx_test::Bytes ToneData(double frequency, double seconds)
{
    const auto frames = static_cast<uint32_t>(seconds * kFileRate);
    const double amplitude = 32768 * std::pow(10.0, -26.0 / 20);
    std::vector<int16_t> samples;
    samples.reserve(2 * frames);
    for (uint32_t i = 0; i < frames; ++i) {
        const auto s = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * frequency * i / kFileRate)));
        samples.push_back(s);
        samples.push_back(s);
    }
    return kmx_test::Samples16(samples);
}

kmx_test::Bytes ToneHeader(uint32_t dataBytes)
{
    using namespace kmx_test;
    return Join({Text("RIFF"), Le32(36 + dataBytes), Text("WAVE"), Chunk("fmt ", FormatBody(1, 2, kFileRate, 16)),
                 Text("data"), Le32(dataBytes)});
}

void SayWhoseHoles(int channel, const e2e::StreamVerdict &verdict)
{
    if (!verdict.writerFaults.empty())
        std::cout << "channel " << channel << ": the writer fell behind at " << verdict.behindAt
                  << "so these are its own: " << verdict.writerFaults << "\n";
    if (!verdict.loadFaults.empty())
        std::cout << "channel " << channel << ": the service could not run, so these are the load's: "
                  << verdict.loadFaults << "\n";
}

void StreamTest::SetUpSink(bool alsa)
{
    AreaTest::SetUp();
    if (alsa) {
        // qemu-user (whose wrapper sets QEMU_LD_PREFIX) runs the four
        // converting clients about 12 times slower, so against a device
        // that keeps real time they fall behind at the start, and their
        // late samples would read as holes. The null sink's emulated
        // clock runs the same job here; a board or the board VM runs both.
        if (std::getenv("QEMU_LD_PREFIX") != nullptr)
            GTEST_SKIP() << "a real-time device under qemu-user: the clients cannot keep up";
        setenv("ALSA_CONFIG_PATH", KMX_TEST_ALSA_CONFIG, 1);
    }
}

void StreamTest::TearDown()
{
    tools.clear(); // kills what still runs
    services.clear();
    unsetenv("ALSA_CONFIG_PATH");
    AreaTest::TearDown();
}

e2e::ServiceUnderTest &StreamTest::StartService(const std::string &sink)
{
    e2e::ServiceUnderTest &service = services.emplace_back();
    e2e::ServiceOptions options;
    options.sink = sink;
    options.played = PlayedPath();
    options.env = {"MI_AO_UNDERRUNS=" + UnderrunLogPath()};
    EXPECT_TRUE(e2e::StartService(service, options));
    if (!e2e::WaitReady(service, kTimeoutMs))
        ADD_FAILURE() << "the service did not start: " << e2e::ReadStderr(service);
    area = e2e::WaitForInitialisedArea(kTimeoutMs);
    EXPECT_NE(area, nullptr);
    return service;
}

e2e::ChildProcess &StreamTest::Playwav(int channel, const std::string &file)
{
    e2e::ChildProcess &tool = tools.emplace_back();
    EXPECT_TRUE(e2e::StartTool(tool, {"playwav", std::to_string(channel), file}));
    return tool;
}

} // namespace streams
