// What a test's code under test prints on stdout or stderr: the file
// descriptor is pointed at a temporary file until the capture is taken back.
// One capture per stream at a time; every stdio buffer is flushed first, so
// that lines printed before the capture stay out of it and those printed
// during it are in it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace kmx_test {

class OutputCapture {
public:
    // Starts capturing `fd` (STDOUT_FILENO or STDERR_FILENO).
    explicit OutputCapture(int fd) : fd_(fd)
    {
        std::fflush(nullptr);
        file_ = std::tmpfile();
        saved_ = dup(fd_);
        if (file_ != nullptr && saved_ >= 0)
            dup2(fileno(file_), fd_);
    }

    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;

    ~OutputCapture() { Take(); }

    // Points the stream back where it was and returns what was written to it
    // meanwhile; a second call returns "".
    std::string Take()
    {
        if (file_ == nullptr)
            return {};
        std::fflush(nullptr);
        if (saved_ >= 0) {
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
        }
        std::string text;
        std::rewind(file_);
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
            text.append(buffer, got);
        std::fclose(file_);
        file_ = nullptr;
        return text;
    }

private:
    int fd_;
    int saved_ = -1;
    std::FILE *file_ = nullptr;
};

namespace detail {
inline OutputCapture *&Current(int fd)
{
    static OutputCapture *out = nullptr;
    static OutputCapture *err = nullptr;
    return fd == STDOUT_FILENO ? out : err;
}

inline void Start(int fd)
{
    delete Current(fd);
    Current(fd) = new OutputCapture(fd);
}

inline std::string Finish(int fd)
{
    OutputCapture *capture = Current(fd);
    Current(fd) = nullptr;
    if (capture == nullptr)
        return {};
    std::string text = capture->Take();
    delete capture;
    return text;
}
} // namespace detail

// Start and finish a capture in two places of a test, as the test reads best.
inline void CaptureStdout() { detail::Start(STDOUT_FILENO); }
inline std::string CapturedStdout() { return detail::Finish(STDOUT_FILENO); }
inline void CaptureStderr() { detail::Start(STDERR_FILENO); }
inline std::string CapturedStderr() { return detail::Finish(STDERR_FILENO); }

} // namespace kmx_test
