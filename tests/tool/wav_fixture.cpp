/*
 * Turns bytes into a file or a pipe, runs PlayWav on it in this process and returns its result
 * with what it wrote to stdout and stderr. The capture works on the file descriptors themselves,
 * which belong to the whole process, so two plays cannot be captured at once. PlayCapturing is the
 * one way to PlayWav here; the public functions differ in how they prepare the path they hand it.
 */
#include "wav_fixture.h"

#include "wav_player.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <cstring>

std::string WriteTempFile(const Bytes &bytes)
{
    std::string path = testing::TempDir() + "kmx_tool_XXXXXX";
    int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
    return path;
}

namespace {

// Sends what is written to `fd` into a temporary file until Finish.
class Redirect {
public:
    // The members are initialised in the order of their declaration, so saved_ keeps the old
    // target before dup2 replaces it.
    explicit Redirect(int fd) : fd_(fd), file_(tmpfile()), saved_(dup(fd)) { dup2(fileno(file_), fd_); }
    std::string Finish()
    {
        dup2(saved_, fd_);
        close(saved_);
        std::string text;
        // The redirected descriptor shares its offset with file_, which now stands after the last
        // byte written.
        rewind(file_);
        char chunk[4096];
        size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, file_)) > 0)
            text.append(chunk, got);
        fclose(file_);
        return text;
    }

private:
    int fd_;
    FILE *file_;
    int saved_;
};

PlayOutcome PlayCapturing(const char *path, int channel)
{
    // Text still buffered from before would otherwise land in the captured file; the flushes after
    // PlayWav bring its own text in before Finish restores the descriptors.
    fflush(stdout);
    fflush(stderr);
    Redirect out(STDOUT_FILENO);
    Redirect err(STDERR_FILENO);
    int result = PlayWav(channel, path);
    fflush(stdout);
    fflush(stderr);
    std::string errText = err.Finish();
    return {result, out.Finish(), errText};
}

} // namespace

PlayOutcome PlayPath(const std::string &path, int channel) { return PlayCapturing(path.c_str(), channel); }

PlayOutcome PlayThroughPipe(const Bytes &bytes, PipeNaming naming, int channel)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // The writer stops early, without a SIGPIPE, when playwav leaves bytes unread.
    signal(SIGPIPE, SIG_IGN);
    std::thread writer([&bytes, fd = fds[1]] {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(fd);
    });
    PlayOutcome outcome;
    if (naming == PipeNaming::DevFd) {
        outcome = PlayCapturing(("/dev/fd/" + std::to_string(fds[0])).c_str(), channel);
    } else {
        int savedStdin = dup(STDIN_FILENO);
        dup2(fds[0], STDIN_FILENO);
        clearerr(stdin);
        outcome = PlayCapturing("-", channel);
        // What playwav left unread stays in stdin's buffer: read it to the
        // end, so that the next test starts on its own bytes.
        while (fgetc(stdin) != EOF) {
        }
        dup2(savedStdin, STDIN_FILENO);
        close(savedStdin);
        clearerr(stdin);
    }
    // Closed before the join: a writer blocked on a full pipe then gets an error and ends, where
    // the join would otherwise wait for ever.
    close(fds[0]);
    writer.join();
    return outcome;
}

PlayOutcome PlayBytes(const Bytes &bytes, int channel)
{
    std::string path = WriteTempFile(bytes);
    PlayOutcome outcome = PlayPath(path, channel);
    unlink(path.c_str());
    return outcome;
}
