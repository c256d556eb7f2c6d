// KMXService as a process: its lines, exit statuses, the area it leaves.
#include "case_name.h"
#include "service_fixture.h"
#include "channel_protocol.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <filesystem>

namespace {

std::vector<unsigned char> AreaBytes(const AudioArea *area)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(area);
    return std::vector<unsigned char>(bytes, bytes + kAreaSize);
}

uint32_t Word(const std::vector<unsigned char> &bytes, size_t at)
{
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// The count of the semaphore whose 16 bytes start at `at`, read through the
// semaphore's own calls: on the board those bytes are the C library's sem_t,
// whose first word is not the plain count.
int SemaphoreCount(const std::vector<unsigned char> &bytes, size_t at)
{
    AreaSemaphore copy;
    std::memcpy(&copy, bytes.data() + at, sizeof copy);
    return GetAreaSemaphoreValue(&copy);
}

uint16_t Half(const std::vector<unsigned char> &bytes, size_t at)
{
    uint16_t value;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
}

bool NameExists()
{
    int fd = shm_open(kAudioAreaName, O_RDONLY, 0);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

class SignalStop : public ServiceTest, public ::testing::WithParamInterface<int> {};

TEST_P(SignalStop, PrintsEveryLineInOrderAndExitsZero)
{
    e2e::ServiceUnderTest service;
    StartService(service);
    ExpectStartLines(service);
    e2e::SendSignal(service, GetParam());
    const std::vector<std::string> expected = {
        "vemo handler_signal signal:" + std::to_string(GetParam()),
        "vemo handler_signal exit",
        "UninitAO",
        "vemo KMXService exited",
    };
    EXPECT_EQ(e2e::ReadLinesUntilEof(service, kExitTimeoutMs), expected);
    EXPECT_EQ(e2e::WaitExit(service, kExitTimeoutMs), 0);
    EXPECT_FALSE(NameExists());
    // Diagnostics of the device are on stderr, never on stdout.
    EXPECT_NE(e2e::ReadStderr(service).find("mi_ao: device 0 closed"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(TerminationSignals, SignalStop, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto &param) { return std::string(sigabbrev_np(param.param)); });

TEST_F(ServiceTest, FirstStartInitialisesTheAreaAndItsExitRemovesIt)
{
    e2e::ServiceUnderTest service;
    StartService(service);
    ExpectStartLines(service);
    area = e2e::WaitForInitialisedArea(kLineTimeoutMs);
    ASSERT_NE(area, nullptr);
    const std::vector<unsigned char> bytes = AreaBytes(area);

    EXPECT_EQ(Word(bytes, 0), 17408u);
    EXPECT_EQ(Half(bytes, 4), 11025u);
    EXPECT_EQ(bytes[6], 0u);
    EXPECT_EQ(bytes[7], 1u);
    EXPECT_EQ(GetAreaSemaphoreValue(&area->header.areaSem), 1);
    for (int i = 0; i < kChannelCount; ++i) {
        SCOPED_TRACE("channel " + std::to_string(i));
        const size_t at = 40 + static_cast<size_t>(i) * 4164;
        EXPECT_EQ(Half(bytes, at), 4164u);
        EXPECT_EQ(bytes[at + 2], Idle);
        EXPECT_EQ(bytes[at + 3], 0u);
        EXPECT_EQ(bytes[at + 4], 0u);
        EXPECT_EQ(bytes[at + 5], i);
        EXPECT_EQ(Half(bytes, at + 6), 0u);
        EXPECT_EQ(Word(bytes, at + 8), 0u);
        EXPECT_EQ(Word(bytes, at + 12), 0u);
        EXPECT_EQ(Word(bytes, at + 16), 0u);
        EXPECT_EQ(GetAreaSemaphoreValue(&area->channel[i].lockSem), 1);
        EXPECT_EQ(GetAreaSemaphoreValue(&area->channel[i].stoppedSem), 0);
        for (size_t j = at + 68; j < at + 4164; ++j)
            ASSERT_EQ(bytes[j], 0u) << "sample byte " << j;
    }
    for (size_t j = 16696; j < 17408; ++j)
        ASSERT_EQ(bytes[j], 0u) << "byte " << j;

    StopService(service);
    // The owner's teardown zeroes what a process that still maps it sees.
    const std::vector<unsigned char> after = AreaBytes(area);
    EXPECT_EQ(after, std::vector<unsigned char>(kAreaSize, 0));
    EXPECT_FALSE(NameExists());
}

TEST_F(ServiceTest, AfterSigkillTheNextServiceAttachesAndLeavesTheAreaAsItWas)
{
    {
        e2e::ServiceUnderTest first;
        StartService(first);
        ExpectStartLines(first);
        e2e::SendSignal(first, SIGKILL);
        EXPECT_EQ(e2e::WaitExit(first, kExitTimeoutMs), -SIGKILL);
    }
    area = e2e::WaitForInitialisedArea(kLineTimeoutMs);
    ASSERT_NE(area, nullptr);
    // The kill may land inside a mixer pass, with a channel's lock held for
    // good; the next service takes such a lock over. Release it here, so that
    // the area compared is one at rest.
    for (int i = 0; i < kChannelCount; ++i)
        if (GetAreaSemaphoreValue(&area->channel[i].lockSem) == 0)
            PostAreaSemaphore(&area->channel[i].lockSem);
    // Fields the service never changes, set to values it would not write.
    area->channel[2].pid = 4242;
    area->channel[1].nWriteTotal = 77;
    area->channel[3].reserved[0] = 0; // stays 0: the service never writes it
    const std::vector<unsigned char> before = AreaBytes(area);

    e2e::ServiceUnderTest second;
    StartService(second);
    ExpectStartLines(second);
    usleep(1300 * 1000); // at least one idle pass after the first
    StopService(second);

    ASSERT_TRUE(NameExists());
    std::vector<unsigned char> after = AreaBytes(area);
    // What idle passes change: each pass posts every spaceSem once; the stop's
    // wake post may be left when the mixer was between waits.
    for (int i = 0; i < kChannelCount; ++i) {
        const size_t count = 40 + static_cast<size_t>(i) * 4164 + 36;
        EXPECT_GE(SemaphoreCount(after, count), SemaphoreCount(before, count) + 1) << "channel " << i;
        std::memcpy(after.data() + count, before.data() + count, 4);
    }
    EXPECT_LE(SemaphoreCount(after, 24), SemaphoreCount(before, 24) + 1);
    std::memcpy(after.data() + 24, before.data() + 24, 4);
    EXPECT_EQ(after, before);
    EXPECT_NE(e2e::ReadStderr(second).find("mi_ao: device 0 closed"), std::string::npos);
}

TEST_F(ServiceTest, WithoutAnAreaStartUpEndsWithAClearLineAndStatusOne)
{
    // A directory under the area's name makes shm_open fail.
    const std::string blocker = "/dev/shm/" + std::string(kAudioAreaName);
    ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0) << std::strerror(errno);
    e2e::ServiceUnderTest service;
    StartService(service);
    const std::vector<std::string> lines = e2e::ReadLinesUntilEof(service, kExitTimeoutMs);
    const int status = e2e::WaitExit(service, kExitTimeoutMs);
    rmdir(blocker.c_str());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "vemo KMXService started");
    EXPECT_EQ(lines[1], "vemo shm_open failed!");
    // The line says what is at the name.
    EXPECT_EQ(lines[2].rfind("vemo KMXService cannot use the shared area \"audio-manager\": /dev/shm/audio-manager is "
                             "a directory, not a shared-memory object", 0),
              0u)
        << lines[2];
    EXPECT_EQ(status, 1);
    // No output was opened.
    EXPECT_FALSE(std::filesystem::exists(CapturePath()));
}

TEST_F(ServiceTest, MixerThreadIsNamedAndTheVersionMarkerIsExported)
{
    e2e::ServiceUnderTest service;
    StartService(service);
    ExpectStartLines(service);
    std::vector<std::string> names;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(service.pid) + "/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "vemo-audio-svc"), names.end());
    StopService(service);

    FILE *nm = popen("nm -D " KMX_SERVICE_PATH, "r");
    ASSERT_NE(nm, nullptr);
    char line[512];
    std::string symbolLine;
    while (std::fgets(line, sizeof line, nm) != nullptr)
        if (std::strstr(line, "quorvanta_mi_so_version_string") != nullptr)
            symbolLine = line;
    pclose(nm);
    // 'V': a weak object in a writable section.
    EXPECT_NE(symbolLine.find(" V quorvanta_mi_so_version_string"), std::string::npos) << symbolLine;
}

struct BadHeader {
    const char *name;
    uint16_t sampleRate;
    uint8_t nChannels;
    const char *refusal;
};

using kmx_test::PrintTo;

class BadHeaderTest : public ServiceTest, public ::testing::WithParamInterface<BadHeader> {};

TEST_P(BadHeaderTest, IsPassedToTheDeviceWhichRefusesItAndTheServiceCarriesOn)
{
    area = e2e::MapArea();
    ASSERT_NE(area, nullptr);
    InitialiseArea(area, kAreaSize);
    area->header.sampleRate = GetParam().sampleRate;
    area->header.nChannels = GetParam().nChannels;

    e2e::ServiceUnderTest service;
    StartService(service);
    // Start-up says which MI_AO call refused the header, and goes on.
    EXPECT_EQ(e2e::ReadLine(service, kLineTimeoutMs).value_or("<none>"), "vemo KMXService started");
    EXPECT_EQ(e2e::ReadLine(service, kLineTimeoutMs).value_or("<none>"), "InitAO");
    EXPECT_EQ(e2e::ReadLine(service, kLineTimeoutMs).value_or("<none>").rfind("vemo InitAO: MI_AO_SetPubAttr failed, error is 0x", 0),
              0u);
    for (std::optional<std::string> line; (line = e2e::ReadLine(service, kLineTimeoutMs)) != e2e::kReadyLine;) {
        ASSERT_TRUE(line.has_value()) << "no mixer line";
        EXPECT_EQ(line->rfind("vemo InitAO: MI_AO_", 0), 0u) << *line;
    }
    const int16_t samples[64] = {1, 2, 3};
    ASSERT_TRUE(e2e::WriteSamples(*area, 0, samples, 64, kLineTimeoutMs));
    const std::optional<std::string> warning = e2e::ReadLine(service, kLineTimeoutMs);
    EXPECT_EQ(warning.value_or("<none>").rfind("[Warning]: MI_AO_SendFrame fail, error is 0x", 0), 0u);
    e2e::SendSignal(service, SIGTERM);
    e2e::ReadLinesUntilEof(service, kExitTimeoutMs);
    EXPECT_EQ(e2e::WaitExit(service, kExitTimeoutMs), 0);
    const std::string errors = e2e::ReadStderr(service);
    EXPECT_NE(errors.find(GetParam().refusal), std::string::npos) << errors;
    TeardownArea(area, kAreaSize);
}

INSTANTIATE_TEST_SUITE_P(Headers, BadHeaderTest,
                         ::testing::Values(BadHeader{"RateZero", 0, 1, "SetPubAttr refused: sample rate 0 Hz"},
                                           BadHeader{"ChannelsZero", 11025, 0, "0 channels"}),
                         kmx_test::CaseName());

} // namespace
