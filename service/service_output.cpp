#include "service_output.h"

#include "monotonic_clock.h"
#include "standard_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kSlots = 128;
constexpr size_t kLineBytes = 248;

struct LineSlot {
    uint32_t sequence; // the queue position it may be filled at (free) or read at, + 1 (full)
    uint32_t length;
    char text[kLineBytes];
};

// A bounded queue of many producers (threads and signal handlers) and one
// consumer (the main thread). A producer claims a position with a
// compare-and-swap on `head` and publishes the slot by its sequence number,
// so a handler that interrupts a producer on the same thread claims the next
// position and never waits for the one it interrupted.
struct LineQueue {
    LineSlot slots[kSlots];
    uint32_t head;    // next position to claim
    uint32_t tail;    // next position to read (the main thread's)
    uint32_t dropped; // lines that found the queue full, not yet reported
};

struct OutputPath {
    bool started = false;     // StartServiceOutput has run
    NonBlockingStream stream{STDOUT_FILENO, false, false};
    NonBlockingStream errors{STDERR_FILENO, false, false};
    int wakeFd = -1;          // eventfd: a line was queued
    uint32_t pendingAt = 0;   // bytes of the queue's front line already written
    bool waitingForRoom = false;
};

LineQueue queue;
OutputPath out;

bool Enqueue(const char *text, size_t length)
{
    if (length > kLineBytes)
        length = kLineBytes;
    uint32_t position = __atomic_load_n(&queue.head, __ATOMIC_RELAXED);
    for (;;) {
        LineSlot &slot = queue.slots[position % kSlots];
        const uint32_t sequence = __atomic_load_n(&slot.sequence, __ATOMIC_ACQUIRE);
        const auto lag = static_cast<int32_t>(sequence - position);
        if (lag == 0) {
            if (__atomic_compare_exchange_n(&queue.head, &position, position + 1, true, __ATOMIC_RELAXED,
                                            __ATOMIC_RELAXED)) {
                std::memcpy(slot.text, text, length);
                slot.length = static_cast<uint32_t>(length);
                __atomic_store_n(&slot.sequence, position + 1, __ATOMIC_RELEASE);
                return true;
            }
        } else if (lag < 0) {
            __atomic_fetch_add(&queue.dropped, 1u, __ATOMIC_RELAXED);
            return false;
        } else {
            position = __atomic_load_n(&queue.head, __ATOMIC_RELAXED);
        }
    }
}

void WakeMain()
{
    if (out.wakeFd < 0)
        return;
    const uint64_t one = 1;
    ssize_t ignored = write(out.wakeFd, &one, sizeof one);
    (void)ignored;
}

// Each line as one queue entry, so that a cut never splits a line across two.
void EnqueueLines(const char *text, size_t length)
{
    while (length > 0) {
        const void *end = std::memchr(text, '\n', length);
        const size_t line = end != nullptr ? static_cast<size_t>(static_cast<const char *>(end) - text) + 1 : length;
        Enqueue(text, line);
        text += line;
        length -= line;
    }
    WakeMain();
}

ssize_t WriteOut(const char *text, size_t length)
{
    return WriteNonBlocking(out.stream, text, length);
}

void ReportDropped()
{
    const uint32_t dropped = __atomic_exchange_n(&queue.dropped, 0u, __ATOMIC_RELAXED);
    if (dropped == 0)
        return;
    char note[96];
    const int length = std::snprintf(note, sizeof note, "KMXService: %u lines dropped while stdout was full\n", dropped);
    // stderr gets the count: stdout carries only the service's own lines.
    // A stderr that nobody reads loses the note, never the service's time.
    ssize_t ignored = WriteNonBlocking(out.errors, note, static_cast<size_t>(length));
    (void)ignored;
}

// Writes queued lines until the queue is empty or the reader has no room.
void WriteQueued()
{
    for (;;) {
        LineSlot &slot = queue.slots[queue.tail % kSlots];
        if (__atomic_load_n(&slot.sequence, __ATOMIC_ACQUIRE) != queue.tail + 1) {
            out.waitingForRoom = false;
            return;
        }
        const ssize_t written = WriteOut(slot.text + out.pendingAt, slot.length - out.pendingAt);
        if (written < 0 && errno == EINTR)
            return; // a signal: the main loop looks at its flag first
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            out.waitingForRoom = true;
            return;
        }
        if (written > 0 && out.pendingAt + static_cast<uint32_t>(written) < slot.length) {
            out.pendingAt += static_cast<uint32_t>(written);
            continue;
        }
        if (written < 0)
            __atomic_fetch_add(&queue.dropped, 1u, __ATOMIC_RELAXED); // EPIPE and the like: nobody reads
        out.pendingAt = 0;
        __atomic_store_n(&slot.sequence, queue.tail + kSlots, __ATOMIC_RELEASE);
        ++queue.tail;
        if (written >= 0)
            ReportDropped();
    }
}

bool WaitForEvent(int timeoutMs, int alsoFd)
{
    pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {out.wakeFd, POLLIN, 0};
    if (alsoFd >= 0)
        fds[count++] = {alsoFd, POLLIN, 0};
    if (out.waitingForRoom)
        fds[count++] = {out.stream.fd, POLLOUT, 0};
    // A signal ends the wait at once (EINTR): the handler's flag is seen.
    if (poll(fds, count, timeoutMs) <= 0)
        return false;
    if ((fds[0].revents & POLLIN) != 0) {
        uint64_t value = 0;
        ssize_t ignored = read(out.wakeFd, &value, sizeof value);
        (void)ignored;
    }
    return alsoFd >= 0 && fds[1].revents != 0;
}

} // namespace

void StartServiceOutput()
{
    signal(SIGPIPE, SIG_IGN);
    for (uint32_t i = 0; i < kSlots; ++i)
        queue.slots[i].sequence = i;
    out.stream = OpenNonBlockingStream(STDOUT_FILENO);
    out.errors = OpenNonBlockingStream(STDERR_FILENO);
    out.started = true;
    out.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void ServiceLine(const char *format, ...)
{
    char line[kLineBytes];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (length < 0)
        return;
    size_t size = static_cast<size_t>(length) < sizeof line - 1 ? static_cast<size_t>(length) : sizeof line - 2;
    line[size++] = '\n';
    if (!out.started) {
        std::fwrite(line, 1, size, stdout);
        std::fflush(stdout);
        return;
    }
    EnqueueLines(line, size);
}

void ServiceLineFromSignal(const char *text, size_t length)
{
    if (!out.started) {
        ssize_t ignored = write(STDOUT_FILENO, text, length);
        (void)ignored;
        return;
    }
    EnqueueLines(text, length);
}

bool PumpServiceOutput(int timeoutMs, int alsoFd)
{
    if (!out.started)
        return false;
    WriteQueued();
    const bool alsoReadable = WaitForEvent(timeoutMs, alsoFd);
    WriteQueued();
    return alsoReadable;
}

void FinishServiceOutput(int timeoutMs)
{
    if (!out.started)
        return;
    const int64_t deadline = MonotonicNowMs() + timeoutMs;
    WriteQueued();
    while (out.waitingForRoom) {
        const int64_t left = deadline - MonotonicNowMs();
        if (left <= 0)
            break;
        pollfd room = {out.stream.fd, POLLOUT, 0};
        poll(&room, 1, static_cast<int>(left));
        WriteQueued();
    }
    // Whatever is left has no reader in time.
    while (__atomic_load_n(&queue.slots[queue.tail % kSlots].sequence, __ATOMIC_ACQUIRE) == queue.tail + 1) {
        __atomic_store_n(&queue.slots[queue.tail % kSlots].sequence, queue.tail + kSlots, __ATOMIC_RELEASE);
        ++queue.tail;
        __atomic_fetch_add(&queue.dropped, 1u, __ATOMIC_RELAXED);
    }
    out.pendingAt = 0;
    ReportDropped();
}
