#include "standard_streams.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

void OpenMissingStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lower ones are open by now, so open() returns `fd` itself.
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0)
            opened = open("/", O_RDONLY | O_DIRECTORY); // writes to it fail: still a placeholder
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

NonBlockingStream OpenNonBlockingStream(int standardFd)
{
    NonBlockingStream stream{standardFd, false, false};
    struct stat st;
    if (fstat(standardFd, &st) != 0)
        return stream;
    if (S_ISSOCK(st.st_mode)) {
        stream.socket = true;
        return stream;
    }
    // Regular files and most devices never wait for a reader; pipes, FIFOs
    // and terminals (flow control) may.
    if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
        return stream;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", standardFd);
    const int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        stream.fd = fd;
        stream.ownFd = true;
        return stream;
    }
    // No /proc: a pipe's shared descriptor itself is made non-blocking (a
    // terminal's is left alone: the shell that shares it reads from it).
    if (S_ISFIFO(st.st_mode)) {
        const int flags = fcntl(standardFd, F_GETFL);
        if (flags >= 0)
            fcntl(standardFd, F_SETFL, flags | O_NONBLOCK);
    }
    return stream;
}

void CloseNonBlockingStream(NonBlockingStream &stream)
{
    if (stream.ownFd)
        close(stream.fd);
    stream.ownFd = false;
}

ssize_t WriteNonBlocking(const NonBlockingStream &stream, const char *text, size_t length)
{
    if (stream.socket)
        return send(stream.fd, text, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    return write(stream.fd, text, length);
}

namespace {

// A write that cannot end the process with SIGPIPE, whatever the process
// does with that signal: it is blocked around the write, and one that the
// write raised is taken back unless it was pending before.
ssize_t WriteWithoutSigpipe(const NonBlockingStream &stream, const char *text, size_t length)
{
    sigset_t pipeOnly, saved, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &saved);
    const ssize_t written = WriteNonBlocking(stream, text, length);
    const int reason = errno;
    if (written < 0 && reason == EPIPE && !wasPending) {
        const timespec now{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    errno = reason;
    return written;
}

} // namespace

bool StderrLine(const char *format, ...)
{
    // The stream follows stderr when the process points it elsewhere (a
    // host program that redirects its stderr after the first line).
    static std::mutex lock;
    static NonBlockingStream stream{STDERR_FILENO, false, false};
    static dev_t device = 0;
    static ino_t inode = 0;
    static bool opened = false;
    std::lock_guard<std::mutex> guard(lock);
    struct stat st;
    if (fstat(STDERR_FILENO, &st) == 0 && (!opened || st.st_dev != device || st.st_ino != inode)) {
        opened = true;
        CloseNonBlockingStream(stream);
        stream = OpenNonBlockingStream(STDERR_FILENO);
        device = st.st_dev;
        inode = st.st_ino;
    }
    char line[512];
    va_list args;
    va_start(args, format);
    const int formatted = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (formatted < 0)
        return false;
    size_t length = static_cast<size_t>(formatted) < sizeof line - 1 ? static_cast<size_t>(formatted) : sizeof line - 2;
    line[length++] = '\n';
    ssize_t written;
    do
        written = WriteWithoutSigpipe(stream, line, length);
    while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(length);
}
