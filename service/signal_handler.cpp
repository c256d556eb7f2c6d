#include "audio_service.h"
#include "signal_line.h"

#include <unistd.h>

std::atomic<int32_t> serviceRunning{1};

namespace {

void WriteAll(const char *text, size_t length)
{
    while (length > 0) {
        ssize_t written = write(STDOUT_FILENO, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

} // namespace

// Runs on whichever thread the signal hits; write(2) only, and errno is kept
// for the code it interrupted.
extern "C" void handler_signal(int signalNumber)
{
    const int savedErrno = errno;
    char line[64];
    size_t length = FormatSignalLine(line, sizeof line, signalNumber);
    WriteAll(line, length);
    serviceRunning.store(0);
    static const char kExitLine[] = "vemo handler_signal exit\n";
    WriteAll(kExitLine, sizeof kExitLine - 1);
    errno = savedErrno;
}
