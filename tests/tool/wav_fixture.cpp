#include "wav_fixture.h"

#include "wav_player.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <cstring>

Bytes Le16(uint16_t value) { return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}; }

Bytes Le32(uint32_t value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

Bytes Text(const char *text) { return Bytes(text, text + std::strlen(text)); }

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes joined;
    for (const Bytes &part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

Bytes Ramp(size_t count, uint8_t start)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>((start + i) % 251);
    return bytes;
}

Bytes Chunk(const char *id, const Bytes &body, std::optional<uint32_t> sizeField, bool pad)
{
    Bytes chunk = Join({Bytes(id, id + 4), Le32(sizeField.value_or(static_cast<uint32_t>(body.size()))), body});
    if (pad && body.size() % 2 == 1)
        chunk.push_back(0);
    return chunk;
}

Bytes FormatBody(uint16_t tag, uint16_t nChannels, uint32_t rate, uint16_t bits, const Bytes &extra)
{
    auto blockAlign = static_cast<uint16_t>(nChannels * bits / 8);
    return Join({Le16(tag), Le16(nChannels), Le32(rate), Le32(rate * blockAlign), Le16(blockAlign), Le16(bits),
                 extra});
}

Bytes ExtensibleBody(uint16_t nChannels, uint32_t rate, uint16_t bits, uint16_t subTag)
{
    const Bytes guidTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    Bytes extra = Join({Le16(22), Le16(bits), Le32(3), Le32(subTag), guidTail});
    return FormatBody(0xFFFE, nChannels, rate, bits, extra);
}

Bytes Wave(std::initializer_list<Bytes> chunks)
{
    Bytes body = Text("WAVE");
    for (const Bytes &chunk : chunks)
        body.insert(body.end(), chunk.begin(), chunk.end());
    return Join({Text("RIFF"), Le32(static_cast<uint32_t>(body.size())), body});
}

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
    explicit Redirect(int fd) : fd_(fd), file_(tmpfile()), saved_(dup(fd)) { dup2(fileno(file_), fd_); }
    std::string Finish()
    {
        dup2(saved_, fd_);
        close(saved_);
        std::string text;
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
