// The standard descriptors' helpers, each in a child process whose 0-2 the
// case sets up: closed ones are opened onto /dev/null, and a stderr line
// never blocks and never ends the process with SIGPIPE.
#include "standard_streams.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// Runs `body` in a child; its exit status, or -signal. A child that still
// runs after 5 s (blocked) is killed: -SIGKILL.
int InChild(const std::function<int()> &body)
{
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGPIPE, SIG_DFL);
        alarm(5);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

bool IsDevNull(int fd)
{
    struct stat st, null;
    return fstat(fd, &st) == 0 && stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev &&
           S_ISCHR(st.st_mode);
}

TEST(StandardDescriptors, ClosedOnesBecomeDevNullAndOpenOnesStay)
{
    const struct {
        const char *name;
        bool closed[3];
    } cases[] = {
        {"all three", {true, true, true}},
        {"stdout and stderr", {false, true, true}},
        {"stdin only", {true, false, false}},
        {"stderr only", {false, false, true}},
        {"none", {false, false, false}},
    };
    for (const auto &c : cases) {
        const int status = InChild([&c] {
            // A pipe stands for each open one, so that it can be told from /dev/null.
            int ends[2];
            if (pipe(ends) != 0)
                return 10;
            for (int fd = 0; fd <= 2; ++fd) {
                if (c.closed[fd])
                    close(fd);
                else
                    dup2(ends[1], fd);
            }
            close(ends[0]);
            close(ends[1]);
            OpenMissingStandardDescriptors();
            for (int fd = 0; fd <= 2; ++fd)
                if (IsDevNull(fd) != c.closed[fd])
                    return 20 + fd;
            // The next descriptor opened is above them.
            const int next = open("/dev/null", O_RDONLY);
            return next > 2 ? 0 : 30;
        });
        EXPECT_EQ(status, 0) << c.name;
    }
}

TEST(StderrLine, NeverBlocksOnAFullPipeNorDiesOfAGoneReader)
{
    const struct {
        const char *name;
        bool readerGone;
    } cases[] = {{"full pipe", false}, {"reader gone", true}};
    for (const auto &c : cases) {
        const int status = InChild([&c] {
            int ends[2];
            if (pipe(ends) != 0)
                return 10;
            if (c.readerGone) {
                close(ends[0]);
            } else {
                fcntl(ends[1], F_SETFL, O_NONBLOCK);
                while (write(ends[1], "x", 1) == 1) {
                }
                fcntl(ends[1], F_SETFL, 0); // blocking again, as a shared stderr would be
            }
            dup2(ends[1], STDERR_FILENO);
            close(ends[1]);
            if (StderrLine("a line that finds no room: %d", 42))
                return 20;
            // No SIGPIPE left pending for the process either.
            sigset_t pending;
            sigpending(&pending);
            return sigismember(&pending, SIGPIPE) == 1 ? 30 : 0;
        });
        EXPECT_EQ(status, 0) << c.name << " (-" << SIGPIPE << " is SIGPIPE, -" << SIGALRM << " blocked)";
    }
}

TEST(StderrLine, WritesWholeLinesAndFollowsARedirectedStderr)
{
    const int status = InChild([] {
        char first[] = "/tmp/kmx-stderr-first-XXXXXX";
        char second[] = "/tmp/kmx-stderr-second-XXXXXX";
        const int a = mkstemp(first);
        const int b = mkstemp(second);
        dup2(a, STDERR_FILENO);
        const bool one = StderrLine("one %s", "line");
        dup2(b, STDERR_FILENO);
        const bool two = StderrLine("two");
        char text[64] = {};
        const bool firstRight = pread(a, text, sizeof text - 1, 0) == 9 && std::strcmp(text, "one line\n") == 0;
        std::memset(text, 0, sizeof text);
        const bool secondRight = pread(b, text, sizeof text - 1, 0) == 4 && std::strcmp(text, "two\n") == 0;
        unlink(first);
        unlink(second);
        return one && two && firstRight && secondRight ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
