#include "area_semaphore.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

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
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(95));

    timespec past = RealtimeIn(0);
    past.tv_sec -= 10;
    EXPECT_EQ(WaitAreaSemaphoreUntil(sem, past), -1);
    PostAreaSemaphore(sem);
    EXPECT_EQ(WaitAreaSemaphoreUntil(sem, past), 0) << "a count already there is taken even past the deadline";
}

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
        _exit(0);
    }
    for (int i = 0; i < 1000; ++i) {
        PostAreaSemaphore(request);
        ASSERT_EQ(WaitAreaSemaphoreFor(reply, 5000), 0) << "round " << i;
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(GetAreaSemaphoreValue(request), 0);
    EXPECT_EQ(GetAreaSemaphoreValue(reply), 0);
}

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
