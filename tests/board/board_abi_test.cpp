#include "audio_area.h"

#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

// The board: 32-bit ARM with glibc. There the area's semaphores must be the C
// library's own, so that any client built for the board (sem_wait/sem_post on
// the area's bytes) speaks to ours.
#if defined(__arm__) && defined(__GLIBC__)
static_assert(sizeof(void *) == 4);
static_assert(kNativeAreaSemaphore, "on the board AreaSemaphore is the native sem_t");
static_assert(sizeof(sem_t) == 16 && alignof(sem_t) == 4);
#endif

// Status bytes and counts are stored without a lock from several processes.
static_assert(std::atomic_ref<uint8_t>::is_always_lock_free);
static_assert(std::atomic_ref<uint16_t>::is_always_lock_free);
static_assert(std::atomic_ref<uint32_t>::is_always_lock_free);

namespace {

struct SharedPage {
    SharedPage() : base(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {}
    ~SharedPage()
    {
        if (base != MAP_FAILED)
            munmap(base, 4096);
    }
    template <typename T> T *At(size_t offset) { return reinterpret_cast<T *>(static_cast<unsigned char *>(base) + offset); }
    void *base;
};

int WaitForChild(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

// A client built for the board posts and waits with the C library's calls on
// the semaphores of a channel record (4-byte aligned only); our service side
// must see the same counts, in both directions and across processes.
TEST(BoardAbi, AreaSemaphoresAreTheCLibrarySemaphores)
{
    if (!kNativeAreaSemaphore)
        GTEST_SKIP() << "this C library's sem_t does not fit 16 bytes: the area uses its own futex semaphore";
    SharedPage page;
    ASSERT_NE(page.base, MAP_FAILED);
    // spaceSem and stoppedSem of channel record 0 sit at 40 + 36 and 40 + 52.
    AreaSemaphore *ours = page.At<AreaSemaphore>(76);
    AreaSemaphore *theirs = page.At<AreaSemaphore>(92);
    ASSERT_EQ(InitAreaSemaphore(ours, 3), 0);
    ASSERT_EQ(InitAreaSemaphore(theirs, 0), 0);

    int value = -1;
    ASSERT_EQ(sem_getvalue(reinterpret_cast<sem_t *>(ours), &value), 0);
    EXPECT_EQ(value, 3);
    ASSERT_EQ(sem_post(reinterpret_cast<sem_t *>(ours)), 0);
    EXPECT_EQ(GetAreaSemaphoreValue(ours), 4);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The "client": takes what the service posts with sem_wait, answers with sem_post.
        for (int i = 0; i < 200; ++i) {
            while (sem_wait(reinterpret_cast<sem_t *>(ours)) != 0) {
            }
            sem_post(reinterpret_cast<sem_t *>(theirs));
        }
        _exit(0);
    }
    for (int i = 0; i < 196; ++i)
        ASSERT_EQ(PostAreaSemaphore(ours), 0);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(WaitAreaSemaphoreFor(theirs, 10000), 0) << "answer " << i;
    EXPECT_EQ(WaitForChild(child), 0);
    EXPECT_EQ(GetAreaSemaphoreValue(ours), 0);
    EXPECT_EQ(GetAreaSemaphoreValue(theirs), 0);
}

// The e2e tests start KMXService and KMXTool from a test program. In the board
// build that is an ARM process executing ARM binaries, which works only when
// the kernel knows how to run them (binfmt_misc and qemu-arm, set up by
// scripts/test-armv7). Fails here, with that reason, rather than later in an
// e2e test with a confusing one.
TEST(BoardHarness, TestProgramsCanStartProgramsOfTheirOwnArchitecture)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl("/proc/self/exe", "board_abi_tests", "--gtest_list_tests", "--gtest_filter=BoardAbi.*",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    EXPECT_EQ(WaitForChild(child), 0)
        << "this program could not execute a copy of itself: for a cross build, register qemu-user with "
           "binfmt_misc (scripts/test-armv7 does)";
}
