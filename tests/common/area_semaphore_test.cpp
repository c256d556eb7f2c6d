/*
 * Checks the area semaphore's calls on counts placed in an anonymous shared page: within one
 * thread, across a fork, between threads, and on words that hold no valid count. The tests map
 * their page through SharedSemaphores and set the words up before use, by an init or, for the
 * broken cases, by copying raw words in. Waits are timed with a steady clock, and the broken cases
 * also look at CPU time, which tells a wait that sleeps from one that spins.
 */
#include "case_name.h"
#include "area_semaphore.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <climits>
#include <ostream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Makes an absolute CLOCK_REALTIME deadline. At 980000000 ns, 50 ms more gives 1030000000 ns,
// which becomes one more second and 30000000 ns. The seconds must be carried before the remainder
// is cut. With a 32-bit long the sum holds only for `ms` up to 1147.
timespec RealtimeIn(int ms)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_nsec += static_cast<long>(ms) * 1000000L;
    ts.tv_sec += ts.tv_nsec / 1000000000L;
    ts.tv_nsec %= 1000000000L;
    return ts;
}

struct SharedSemaphores {
    SharedSemaphores()
    {
        // MAP_SHARED keeps parent and child on the same page after a fork; with a private mapping
        // each would post to its own copy.
        void *mem = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(mem, MAP_FAILED);
        base = static_cast<unsigned char *>(mem);
    }
    ~SharedSemaphores() { munmap(base, 4096); }
    // 4-byte aligned only, like the area's semaphores at offsets 20, 36 and 52.
    AreaSemaphore *At(size_t offset) { return reinterpret_cast<AreaSemaphore *>(base + offset); }
    unsigned char *base;
};

} // namespace

TEST(AreaSemaphore, CountsPostsAndTakesThemOneByOne)
{
    SharedSemaphores mem;
    AreaSemaphore *sem = mem.At(20);
    ASSERT_EQ(InitAreaSemaphore(sem, 2), 0);
    EXPECT_EQ(GetAreaSemaphoreValue(sem), 2);
    EXPECT_EQ(TryWaitAreaSemaphore(sem), 0);
    EXPECT_EQ(WaitAreaSemaphore(sem), 0);
    // Cleared first, so that an EAGAIN left from an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(TryWaitAreaSemaphore(sem), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(PostAreaSemaphore(sem), 0);
    EXPECT_EQ(PostAreaSemaphore(sem), 0);
    EXPECT_EQ(GetAreaSemaphoreValue(sem), 2);
    EXPECT_EQ(DestroyAreaSemaphore(sem), 0);
}

TEST(AreaSemaphore, FutexLayoutIsTheDocumentedOne)
{
    if (kNativeAreaSemaphore)
        GTEST_SKIP() << "native sem_t on this platform";
    SharedSemaphores mem;
    AreaSemaphore *sem = mem.At(36);
    // Garbage in all 16 bytes shows that the init writes the three words after the count as well.
    std::memset(sem, 0xAB, sizeof *sem);
    ASSERT_EQ(InitAreaSemaphore(sem, 5), 0);
    uint32_t words[4];
    std::memcpy(words, sem, sizeof words);
    EXPECT_EQ(words[0], 5u);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[2], 0u);
    EXPECT_EQ(words[3], 0u);
}

TEST(AreaSemaphore, TimedWaitsRunOutWithEtimedout)
{
    SharedSemaphores mem;
    AreaSemaphore *sem = mem.At(52);
    ASSERT_EQ(InitAreaSemaphore(sem, 0), 0);

    auto start = Clock::now();
    errno = 0;
    EXPECT_EQ(WaitAreaSemaphoreUntil(sem, RealtimeIn(50)), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    errno = 0;
    EXPECT_EQ(WaitAreaSemaphoreFor(sem, 50), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // Two waits of 50 ms make 100 ms; the 5 ms of slack allows for the deadline and this
    // measurement using different clocks.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(95));

    timespec past = RealtimeIn(0);
    past.tv_sec -= 10;
    EXPECT_EQ(WaitAreaSemaphoreUntil(sem, past), -1);
    PostAreaSemaphore(sem);
    // The same expired deadline as the failed wait above: only the post in between makes the
    // difference.
    EXPECT_EQ(WaitAreaSemaphoreUntil(sem, past), 0) << "a count already there is taken even past the deadline";
}

// The two processes go in lockstep: a round's request is answered before the next is posted, so
// both counts must be back at zero at the end.
TEST(AreaSemaphore, PostWakesAWaiterInAnotherProcess)
{
    SharedSemaphores mem;
    AreaSemaphore *request = mem.At(20);
    AreaSemaphore *reply = mem.At(36);
    ASSERT_EQ(InitAreaSemaphore(request, 0), 0);
    ASSERT_EQ(InitAreaSemaphore(reply, 0), 0);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Answer 1000 requests, each with one post.
        for (int i = 0; i < 1000; ++i) {
            while (WaitAreaSemaphore(request) != 0) {
            }
            PostAreaSemaphore(reply);
        }
        // Leaves without running the exit handlers and stdio flushes that the child inherited from
        // the test program.
        _exit(0);
    }
    for (int i = 0; i < 1000; ++i) {
        PostAreaSemaphore(request);
        // The limit turns a lost wake-up into a failure that names its round, where an untimed
        // wait would hang.
        ASSERT_EQ(WaitAreaSemaphoreFor(reply, 5000), 0) << "round " << i;
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(GetAreaSemaphoreValue(request), 0);
    EXPECT_EQ(GetAreaSemaphoreValue(reply), 0);
}

// Two producers post 20000 units each and two consumers take 20000 each, so 40000 posts meet 40000
// takes. A lost post would leave a consumer waiting and its join would not return; a surplus one
// would show in the final count.
TEST(AreaSemaphore, ConcurrentPostsAndWaitsLoseNothing)
{
    SharedSemaphores mem;
    AreaSemaphore *sem = mem.At(8);
    ASSERT_EQ(InitAreaSemaphore(sem, 0), 0);
    constexpr int kPerThread = 20000;
    std::atomic<int> taken{0};
    std::thread consumers[2];
    for (auto &t : consumers)
        t = std::thread([&] {
            for (int i = 0; i < kPerThread; ++i) {
                while (WaitAreaSemaphore(sem) != 0) {
                }
                taken.fetch_add(1);
            }
        });
    std::thread producers[2];
    for (auto &t : producers)
        t = std::thread([&] {
            for (int i = 0; i < kPerThread; ++i)
                PostAreaSemaphore(sem);
        });
    for (auto &t : producers)
        t.join();
    for (auto &t : consumers)
        t.join();
    EXPECT_EQ(taken.load(), 2 * kPerThread);
    EXPECT_EQ(GetAreaSemaphoreValue(sem), 0);
}

namespace {

// Words that no init writes, in the form the semaphores have on this build:
// our futex form with a count above INT_MAX, or glibc's with futex flags it
// never stores (which it would pass to the kernel, and abort on the refusal).
struct BrokenWords {
    const char *name;
    uint32_t words[4];
    // Which form of semaphore the words break; SetUp skips the case on a build that uses the other
    // form.
    bool forNative;
};

using kmx_test::PrintTo;

// CPU time of the whole process, all threads together; it hardly moves while they sleep.
double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class BrokenSemaphore : public testing::TestWithParam<BrokenWords> {
protected:
    void SetUp() override
    {
        if (GetParam().forNative != kNativeAreaSemaphore)
            GTEST_SKIP() << "words of the other form";
        sem = mem.At(20);
        // Writes the words past the semaphore's own calls, since an init would not produce them.
        std::memcpy(static_cast<void *>(sem), GetParam().words, sizeof *sem);
    }
    SharedSemaphores mem;
    AreaSemaphore *sem = nullptr;
};

TEST_P(BrokenSemaphore, HasNothingToTakeAndWaitsSleepToTheirDeadline)
{
    errno = 0;
    EXPECT_EQ(GetAreaSemaphoreValue(sem), -1);
    EXPECT_EQ(errno, ENOTRECOVERABLE);
    EXPECT_EQ(TryWaitAreaSemaphore(sem), -1);
    EXPECT_EQ(PostAreaSemaphore(sem), -1);
    EXPECT_EQ(errno, ENOTRECOVERABLE);
    EXPECT_EQ(TakeAllAreaSemaphore(sem), -1);

    // Two waits of 200 ms should take about 400 ms of real time and next to no CPU time; waits
    // that spun would burn about 0.4 s, well over the 0.1 s limit.
    const double cpuBefore = CpuSeconds();
    const auto start = Clock::now();
    errno = 0;
    EXPECT_EQ(WaitAreaSemaphoreFor(sem, 200), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(WaitAreaSemaphoreUntil(sem, RealtimeIn(200)), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(390));
    EXPECT_LT(waited, std::chrono::milliseconds(1500)) << "a wait outlived its deadline";
    EXPECT_LT(CpuSeconds() - cpuBefore, 0.1) << "the waits spun";
}

TEST_P(BrokenSemaphore, AResetMendsItAndWakesAnUntimedWaiter)
{
    // -2 stands for "still waiting": the wait's own results are 0 and -1, so either of them seen
    // early means that it returned.
    std::atomic<int> result{-2};
    std::thread waiter([&] {
        int r;
        // Only an interruption is retried; any other error ends the loop and reaches `result` as
        // -1.
        while ((r = WaitAreaSemaphore(sem)) != 0 && errno == EINTR) {
        }
        result = r;
    });
    // Gives the waiter time to go to sleep on the broken words, so that the reset has to reach a
    // wait already under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(result.load(), -2) << "a wait took a unit from a broken semaphore";
    // Resets to 0, not 1: the waiter must still wait after the mend, and the single post below is
    // the unit it takes.
    ASSERT_EQ(ResetAreaSemaphore(sem, 0), 0);
    EXPECT_EQ(GetAreaSemaphoreValue(sem), 0);
    ASSERT_EQ(PostAreaSemaphore(sem), 0);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(GetAreaSemaphoreValue(sem), 0);
}

// The first count, 0x80000000, is just one above INT_MAX. The last argument names each case after
// its `name`, which must therefore be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Words, BrokenSemaphore,
    testing::Values(BrokenWords{"CountAboveIntMax", {0x80000000u, 0, 0, 0}, false},
                    BrokenWords{"CountAllOnes", {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, false},
                    BrokenWords{"GlibcFlagsGarbage", {0, 0x5A5A5A5Au, 0, 0}, true},
                    BrokenWords{"GlibcAllOnes", {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, true}),
    [](const testing::TestParamInfo<BrokenWords> &p) { return std::string(p.param.name); });

} // namespace

TEST(AreaSemaphore, TakeAllTakesTheLargestCountInOneStep)
{
    SharedSemaphores mem;
    AreaSemaphore *sem = mem.At(36);
    ASSERT_EQ(InitAreaSemaphore(sem, 0), 0);
    EXPECT_EQ(TakeAllAreaSemaphore(sem), 0);
    for (int i = 0; i < 3; ++i)
        PostAreaSemaphore(sem);
    EXPECT_EQ(TakeAllAreaSemaphore(sem), 3);
    EXPECT_EQ(GetAreaSemaphoreValue(sem), 0);

    // At INT_MAX one more post must fail and leave the count as it was, which the take below
    // confirms by returning INT_MAX.
    ASSERT_EQ(ResetAreaSemaphore(sem, INT_MAX), 0);
    errno = 0;
    EXPECT_EQ(PostAreaSemaphore(sem), -1);
    EXPECT_EQ(errno, EOVERFLOW);
    const auto start = Clock::now();
    EXPECT_EQ(TakeAllAreaSemaphore(sem), INT_MAX);
    // Taking over two billion units one by one could not finish in 100 ms, so this bound shows a
    // single step.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(GetAreaSemaphoreValue(sem), 0);
    EXPECT_EQ(ResetAreaSemaphore(sem, 0x80000000u), -1) << "no reset makes a count that cannot be";
}
