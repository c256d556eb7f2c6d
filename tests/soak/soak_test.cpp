// The soak: KMXService at MI_AO_SPEED 8, four channels each fed file after
// file by KMXTool playwav, and random KMXTool controllers (pause with a later
// resume, stop, info, a stray resume) for a set time. No tool may hang or
// fail, the service must stay up, every channel's nReadTotal must reach its
// nWriteTotal after the drain, and the frames handed to the device must hold
// each channel's samples in order where it played alone.
//   KMX_SOAK_SECONDS=N   the run's length (default 20; CI's short run)
#include "process_rig.h"
#include "stream_check.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace fault {
namespace {

constexpr int kSpeed = 8;
// A controller or a stopped playwav returns within the drain of a channel and
// a give-up bound; a playing one within its file at kSpeed and that bound.
constexpr int64_t kControllerBoundMs = kGiveUpMs + 2000;

int SoakSeconds()
{
    const char *text = std::getenv("KMX_SOAK_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 20;
}

struct Running {
    e2e::ChildProcess *child;
    std::string what;
    int64_t startedMs;
    int64_t boundMs;
};

TEST_F(ProcessRig, SoakFourWritersAndRandomControllers)
{
    const int seconds = SoakSeconds();
    e2e::ServiceUnderTest &service = StartService(kSpeed);
    ASSERT_NE(area, nullptr);
    std::mt19937 random(20261218);
    auto between = [&](int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(random); };

    soak::ChannelStreams streams;
    std::array<Running, kChannelCount> writers{};
    std::array<int64_t, kChannelCount> nextWriterMs{};
    std::vector<Running> controllers;
    std::vector<std::pair<int, int64_t>> resumes; // channel, when
    size_t tools = 0;
    size_t failures = 0;
    std::string failureLines; // the first five
    auto finished = [&](Running &run) {
        const ToolRun result = Finish(*run.child, 0);
        const int64_t tookMs = NowMs() - run.startedMs;
        if ((result.status != 0 || tookMs > run.boundMs) && failures++ < 5)
            failureLines += run.what + ": status " + std::to_string(result.status) + " after " +
                            std::to_string(tookMs) + " ms: " + result.out + result.err + "\n";
        e2e::Kill(*run.child); // reaped already: closes its pipe, removes its stderr file
        run.child = nullptr;
    };
    auto control = [&](const std::vector<std::string> &args) {
        std::string what = "KMXTool";
        for (const std::string &arg : args)
            what += " " + arg;
        controllers.push_back({&Tool(args), what, NowMs(), kControllerBoundMs});
        ++tools;
    };

    const int64_t endMs = NowMs() + seconds * 1000;
    int64_t nextControlMs = NowMs() + 200;
    while (NowMs() < endMs) {
        const int64_t now = NowMs();
        for (int c = 0; c < kChannelCount; ++c) {
            Running &writer = writers[c];
            if (writer.child != nullptr && e2e::WaitExit(*writer.child, 0) != e2e::kStillRunning) {
                finished(writer);
                nextWriterMs[c] = now + between(0, 400);
            }
            if (writer.child == nullptr && now >= nextWriterMs[c]) {
                const size_t k = streams[c].size();
                streams[c].push_back(soak::NoiseStream(static_cast<size_t>(between(3000, 33000)),
                                                       static_cast<uint32_t>(c * 100000 + k)));
                const std::string file = WavFile("c" + std::to_string(c) + "-" + std::to_string(k) + ".wav", streams[c].back());
                // Its audio at kSpeed, pauses of up to 0.8 s, and the bound.
                const int64_t boundMs = static_cast<int64_t>(streams[c].back().size()) * 1000 / (11025 * kSpeed) +
                                        seconds * 1000 + kControllerBoundMs;
                writer = {&Tool({"playwav", std::to_string(c), file}), "playwav " + std::to_string(c), now, boundMs};
                ++tools;
            }
        }
        if (now >= nextControlMs) {
            const std::string channel = std::to_string(between(0, kChannelCount - 1));
            switch (between(0, 9)) {
            case 0: case 1: case 2: case 3:
                control({"pause", channel});
                resumes.emplace_back(std::stoi(channel), now + between(50, 800));
                break;
            case 4: case 5:
                control({"stop", channel});
                break;
            case 6: case 7:
                control({"info"});
                break;
            default:
                control({"resume", channel});
                break;
            }
            nextControlMs = now + between(30, 300);
        }
        for (auto it = resumes.begin(); it != resumes.end();) {
            if (now >= it->second) {
                control({"resume", std::to_string(it->first)});
                it = resumes.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = controllers.begin(); it != controllers.end();) {
            if (e2e::WaitExit(*it->child, 0) != e2e::kStillRunning) {
                finished(*it);
                it = controllers.erase(it);
            } else if (NowMs() - it->startedMs > it->boundMs) {
                finished(*it); // counted as a failure: it overran its bound
                it = controllers.erase(it);
            } else {
                ++it;
            }
        }
        usleep(5000);
    }

    // The end: every controller finished, then every channel resumed (a
    // pause that landed after its own resume would hold a writer for good),
    // every writer finished, the channels drained.
    auto finishControllers = [&] {
        for (Running &run : controllers) {
            e2e::WaitExit(*run.child, static_cast<int>(kControllerBoundMs));
            finished(run);
        }
        controllers.clear();
    };
    finishControllers();
    for (int c = 0; c < kChannelCount; ++c)
        control({"resume", std::to_string(c)});
    finishControllers();
    for (Running &writer : writers)
        if (writer.child != nullptr) {
            e2e::WaitExit(*writer.child, static_cast<int>(writer.boundMs));
            finished(writer);
        }
    EXPECT_EQ(failures, 0u) << failureLines;
    EXPECT_TRUE(e2e::WaitUntil(
        [&] {
            for (int c = 0; c < kChannelCount; ++c)
                if (LoadSampleCount(Record(c)) != 0 || ReadTotal(c) != WriteTotal(c))
                    return false;
            return true;
        },
        kTimeoutMs))
        << "a channel did not drain";
    uint64_t written = 0;
    for (int c = 0; c < kChannelCount; ++c)
        written += WriteTotal(c);
    EXPECT_EQ(e2e::WaitExit(service, 0), e2e::kStillRunning) << "KMXService ended during the soak";
    int serviceStatus = 0;
    StopService(service, &serviceStatus);
    EXPECT_EQ(serviceStatus, 0);

    const e2e::WavCapture capture = Handed();
    ASSERT_TRUE(capture.ok) << capture.error;
    const soak::StreamCheck check = soak::CheckAloneStretches(capture.samples, streams, false);
    EXPECT_EQ(check.error, "");
    size_t checked = 0;
    for (int c = 0; c < kChannelCount; ++c) {
        checked += check.samplesChecked[c];
        EXPECT_GT(check.samplesChecked[c], 0u) << "channel " << c << " never played alone";
    }
    std::printf("soak: %d s at speed %d (%.0f s of audio), %zu tool runs, %llu samples written and mixed, "
                "%zu captured, %zu checked where one channel played alone (%zu %zu %zu %zu)\n",
                seconds, kSpeed, static_cast<double>(capture.samples.size()) / 11025.0, tools,
                static_cast<unsigned long long>(written), capture.samples.size(), checked, check.samplesChecked[0],
                check.samplesChecked[1], check.samplesChecked[2], check.samplesChecked[3]);
}

} // namespace
} // namespace fault
