// The process's own standard descriptors, kept from harming it.
//
// A process started with 0, 1 or 2 closed would hand those numbers to the
// first files it opens, and its lines would then be written into them (the
// shared area's descriptor, an eventfd). And a pipe that nobody reads would
// block every line written to it, and with it whatever thread wrote it.
#pragma once

#include <cstddef>
#include <sys/types.h>

// Opens /dev/null onto each of 0, 1 and 2 that is closed. Call it first in
// main, before anything opens a descriptor.
void OpenMissingStandardDescriptors();

// A way to write to one of the standard descriptors that never blocks,
// without changing the flags of the descriptor shared with other processes:
// a pipe, FIFO or terminal is opened anew through /proc with O_NONBLOCK; a
// socket is written with MSG_DONTWAIT; a regular file or other device as it
// is (they never wait for a reader).
struct NonBlockingStream {
    int fd;
    bool socket;
    bool ownFd; // fd was opened here (closed by CloseNonBlockingStream)
};

NonBlockingStream OpenNonBlockingStream(int standardFd);
void CloseNonBlockingStream(NonBlockingStream &stream);

// One write; -1 with errno (EAGAIN: the reader has no room, nothing written;
// EPIPE: nobody reads; SIGPIPE is never raised by a socket, and callers that
// write to pipes ignore SIGPIPE).
ssize_t WriteNonBlocking(const NonBlockingStream &stream, const char *text, size_t length);

// One line to stderr that never blocks and never raises SIGPIPE: written
// whole or not at all where the reader has no room (then false). For
// processes that have no queue of their own; any thread.
[[gnu::format(printf, 1, 2)]] bool StderrLine(const char *format, ...);
