// The service's lines on stdout, kept from ever stopping the audio.
//
// Once StartServiceOutput has run, no thread but the main one writes to
// stdout, and it never blocks there: every line (the mixer's, the signal
// handler's, the main thread's own) goes into a small lock-free queue, and
// the main thread writes the queue out through a non-blocking path to stdout
// whenever it wakes. While the reader of a pipe does not keep up, lines wait
// in the queue; once the queue is full further lines are dropped and counted,
// and the count is said on stderr when lines flow again. A reader that has
// gone away (EPIPE: SIGPIPE is ignored) drops what is queued. Lines that do
// get out are exactly the lines the service printed, in order.
//
// Before StartServiceOutput (unit tests), ServiceLine writes to stdout
// through stdio at once.
#pragma once

#include <cstddef>

// Ignores SIGPIPE, makes the non-blocking path to stdout and the queue.
void StartServiceOutput();

// Queues one line (a line end is added); any thread. Lines longer than the
// queue's slots are cut. Never blocks.
[[gnu::format(printf, 1, 2)]] void ServiceLine(const char *format, ...);

// The same for a signal handler: `text` holds complete lines; only
// async-signal-safe calls.
void ServiceLineFromSignal(const char *text, size_t length);

// Main thread: waits up to `timeoutMs` for a line to be queued, for a signal,
// for room in a pipe that was full or for `alsoFd` (-1: none) to become
// readable, then writes out what it can. True when `alsoFd` is readable.
bool PumpServiceOutput(int timeoutMs, int alsoFd = -1);

// Main thread, at the end: writes out the queue, waiting at most `timeoutMs`
// for a slow reader; what is still queued then is dropped and counted.
void FinishServiceOutput(int timeoutMs);
