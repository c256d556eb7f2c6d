#include "audio_service.h"
#include "service_output.h"
#include "signal_line.h"

std::atomic<int32_t> serviceRunning{1};

// Runs on whichever thread the signal hits; its lines join the service's
// queue of lines with async-signal-safe calls only, and errno is kept for
// the code it interrupted.
extern "C" void handler_signal(int signalNumber)
{
    const int savedErrno = errno;
    char line[64];
    size_t length = FormatSignalLine(line, sizeof line, signalNumber);
    ServiceLineFromSignal(line, length);
    serviceRunning.store(0);
    static const char kExitLine[] = "vemo handler_signal exit\n";
    ServiceLineFromSignal(kExitLine, sizeof kExitLine - 1);
    errno = savedErrno;
}
