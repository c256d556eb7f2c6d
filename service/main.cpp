// KMXService: creates or attaches "audio-manager", opens the audio output,
// mixes on its own thread until SIGHUP, SIGINT, SIGQUIT or SIGTERM, then
// shuts down in reverse order.
//
// Exit status: 0 after an ordered shutdown on a signal; 1 when start-up could
// not create or attach the shared area, or refused it (another service runs
// on it; it is not this user's object), in which case nothing else is opened
// or started, or could not start the mixer thread (the output is closed and
// the area released); 2 after an ordered shutdown because the area went bad
// under the running service (cut short, or its name removed or given to
// another object), so that a supervisor starts a new one.
#include "area_watch.h"
#include "audio_service.h"
#include "service_arguments.h"
#include "service_output.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

// The version marker the board's tooling looks for in the dynamic symbol
// table (exported through exported_symbols.list). Nothing here reads it.
extern "C" {
[[gnu::weak, gnu::used]] char quorvanta_mi_so_version_string[25] = "QUORVANTA_MODULE_VERSION";
}
static_assert(sizeof quorvanta_mi_so_version_string == 25);

namespace {

constexpr int kExitNoArea = 1;
constexpr int kExitNoMixer = 1;
constexpr int kExitAreaLost = 2;
// How long the end waits for a slow reader of stdout.
constexpr int kFinalOutputMs = 1000;

void InstallSignalHandlers()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (int signalNumber : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        (void)sigaction(signalNumber, &action, nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const int asked = HandleServiceArguments(argc, argv);
    if (asked != kServiceRuns)
        return asked;
    StartServiceOutput();
    ServiceLine("vemo KMXService started");
    InstallSignalHandlers();

    AudioService *service = AudioService::GetInstance();
    if (service->area == nullptr) {
        const int reason = errno;
        if (service->areaMessage[0] != '\0')
            ServiceLine("vemo KMXService cannot use the shared area \"%s\": %s; exiting", kAudioAreaName,
                        service->areaMessage);
        else
            ServiceLine("vemo KMXService cannot run without the shared area \"%s\" (%s); exiting", kAudioAreaName,
                        std::strerror(reason));
        AudioService::DestroyInstance();
        FinishServiceOutput(kFinalOutputMs);
        return kExitNoArea;
    }
    service->InitAO();
    if (!service->StartThread()) {
        // A service without a mixer would take samples from nobody: end in
        // order, so that a supervisor sees the failure.
        service->UninitAO();
        AudioService::DestroyInstance();
        FinishServiceOutput(kFinalOutputMs);
        return kExitNoMixer;
    }
    // The area is looked at when its watch reports a change, after each
    // wake-up for a line, and as a backstop every few seconds (four times a
    // second where inotify is not available).
    const int areaWatch = OpenAreaWatch(service->areaFd);
    const int checkMs = areaWatch >= 0 ? kAreaBackstopMs : kAreaCheckMs;
    // serviceRunning starts at 1 and only the handler clears it; it is not set
    // again here, so that a signal that came during start-up still ends the
    // wait. A signal also ends the pump's wait at once.
    int status = 0;
    while (serviceRunning.load() == 1) {
        if (!service->CheckArea()) {
            ServiceLine("vemo KMXService: %s; ending", service->areaMessage);
            status = kExitAreaLost;
            break;
        }
        PumpServiceOutput(checkMs, areaWatch);
        DrainAreaWatch(areaWatch);
    }
    CloseAreaWatch(areaWatch);

    service->StopThread();
    service->UninitAO();
    AudioService::DestroyInstance();
    ServiceLine("vemo KMXService exited");
    FinishServiceOutput(kFinalOutputMs);
    return status;
}
