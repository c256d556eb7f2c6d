// The MI_AO stand-in's volume object against peers: squatted by another
// user, cut short under the running service, or holding a volume word of
// nonsense. The service never dies of SIGBUS, and what the device plays is
// the handed frames at a volume of the stand-in's range.
#include "hostile_rig.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>

namespace fault {
namespace {

// What the stand-in plays for `in` at `volumeDb` (its gain rule: Q16,
// rounded, saturated; the lowest volume mutes).
int16_t AtVolume(int16_t in, int32_t volumeDb)
{
    if (volumeDb <= -60)
        return 0;
    const int64_t gain = std::llround(65536.0 * std::pow(10.0, volumeDb / 20.0));
    int64_t out = (int64_t{in} * gain + 32768) >> 16;
    return static_cast<int16_t>(out < -32768 ? -32768 : out > 32767 ? 32767 : out);
}

class ControlObject : public ProcessRig {
protected:
    std::string ControlPath() const { return "/dev/shm/" + controlName; }

    void PlayAndCompare(int32_t expectedDb, int seed)
    {
        const std::vector<int16_t> song = Noise(11025 / 2, static_cast<uint32_t>(seed), 20000);
        const ToolRun played = RunTool({"playwav", "1", WavFile("song.wav", song)});
        EXPECT_EQ(played.status, 0) << played.out << played.err;
        EXPECT_EQ(ReadTotal(1), song.size());
        EXPECT_EQ(StopTimed(*service).status, 0) << "the service did not end in order";
        const e2e::WavCapture handed = Handed();
        const e2e::WavCapture playedCapture = Played();
        ASSERT_TRUE(handed.ok && playedCapture.ok) << handed.error << playedCapture.error;
        EXPECT_EQ(handed.samples, song) << "the channel did not come out whole";
        const long at = Find(handed.samples, song, song.size());
        ASSERT_GE(at, 0);
        ASSERT_GE(playedCapture.samples.size(), static_cast<size_t>(at) + song.size());
        size_t wrong = 0;
        for (size_t i = 0; i < song.size(); ++i)
            wrong += playedCapture.samples[static_cast<size_t>(at) + i] != AtVolume(song[i], expectedDb);
        EXPECT_EQ(wrong, 0u) << "samples not played at " << expectedDb << " dB";
    }

    e2e::ServiceUnderTest *service = nullptr;
};

// Another user made the object before the service, open to all, and then
// cuts it short: the service says it does not use it, plays at 0 dB and
// lives through the cut.
TEST_F(ControlObject, AnotherUsersObjectOpenToAllIsNotUsed)
{
    const std::string name = controlName;
    if (geteuid() != 0 || !AsUser(kOtherUser, [name] {
            const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
            return fd >= 0 && fchmod(fd, 0666) == 0 && ftruncate(fd, 16) == 0 ? 0 : 1;
        }))
        GTEST_SKIP() << "cannot run a process as uid " << kOtherUser << " here";
    service = &StartService(4);
    ASSERT_TRUE(AsUser(kOtherUser, [name] {
        const int fd = shm_open(name.c_str(), O_RDWR, 0);
        return fd >= 0 && ftruncate(fd, 0) == 0 ? 0 : 1;
    }));
    PlayAndCompare(0, 71);
    const std::string errors = e2e::ReadStderr(*service);
    EXPECT_NE(errors.find("mi_ao: the volume control " + ControlPath() + " is not used: it belongs to uid 65534"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("rm " + ControlPath()), std::string::npos) << "no line says how to remove it: " << errors;
}

TEST_F(ControlObject, IsMadeOwnerAndGroupOnlyWhateverTheUmask)
{
    const mode_t saved = umask(0);
    service = &StartService(4);
    umask(saved);
    struct stat st;
    ASSERT_EQ(stat(ControlPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(StopTimed(*service).status, 0);
}

// The service's own object cut short under it (a member of the group may):
// no SIGBUS, the volume reads 0 dB until it is set again.
TEST_F(ControlObject, CutShortUnderTheServiceCostsOnlyTheVolume)
{
    service = &StartService(4);
    const int fd = shm_open(controlName.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    close(fd);
    PlayAndCompare(0, 72);
}

struct WordCase {
    const char *name;
    int32_t word;
    int32_t playedDb;
};

using kmx_test::PrintTo;

class VolumeWord : public ControlObject, public testing::WithParamInterface<WordCase> {};

TEST_P(VolumeWord, OutsideTheRangeReadsAsItsNearestEnd)
{
    const WordCase &c = GetParam();
    service = &StartService(4);
    const int fd = shm_open(controlName.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, &c.word, sizeof c.word, 0), static_cast<ssize_t>(sizeof c.word));
    close(fd);
    PlayAndCompare(c.playedDb, 73);
}

INSTANTIATE_TEST_SUITE_P(Words, VolumeWord,
                         testing::Values(WordCase{"Minus6", -6, -6}, WordCase{"Plus1000", 1000, 30},
                                         WordCase{"Largest", INT_MAX, 30}, WordCase{"Minus1000", -1000, -60},
                                         WordCase{"Smallest", INT_MIN, -60}),
                         CaseName());

} // namespace
} // namespace fault
