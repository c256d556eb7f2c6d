// KMXService: creates or attaches "audio-manager", opens the audio output,
// mixes on its own thread until SIGHUP, SIGINT, SIGQUIT or SIGTERM, then
// shuts down in reverse order.
//
// Exit status: 0 after an ordered shutdown on a signal, and for -V and -h;
// 1 when start-up could not create or attach the shared area, or refused it
// (another service runs on it; it is another user's object), in which case
// nothing else is opened or started, or could not start the mixer thread
// (the output is closed and the area released); 2 only after an ordered
// shutdown because the area went bad under the running service (cut short,
// zeroed, or its name removed or given to another object), so that a
// supervisor starts a new one. Arguments never end the service: those it
// does not take are named on stderr and ignored.
#include "area_watch.h"
#include "audio_service.h"
#include "monotonic_clock.h"
#include "service_arguments.h"
#include "service_output.h"
#include "standard_streams.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

constexpr int kExitOrdered = 0;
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

// The main thread's wait: until a signal clears serviceRunning (status 0),
// or the area goes bad under the service (kExitAreaLost).
int WaitForSignal(AudioService &service)
{
    // The area is looked at when its watch reports a change of its name or
    // object, and as a backstop every few seconds (four times a second where
    // inotify is not available); never twice within kAreaCheckGapMs, and the
    // watch is read at most that often, so that a peer that floods the
    // directory with events costs a few wake-ups a second.
    AreaWatch watch = OpenAreaWatch(service.shared.fd, kAudioAreaName);
    int backstopMs = watch.fd >= 0 ? kAreaBackstopMs : kAreaCheckMs;
    int64_t lastCheckMs = MonotonicNowMs() - backstopMs;
    int64_t pausedAtMs = 0;
    int64_t lastWatchReadMs = lastCheckMs;
    bool checkDue = true;
    // serviceRunning starts at 1 and only the handler clears it; it is not set
    // again here, so that a signal that came during start-up still ends the
    // wait. A signal also ends the pump's wait at once.
    int status = kExitOrdered;
    while (serviceRunning.load() == 1) {
        const int64_t nowMs = MonotonicNowMs();
        // A flood of events for other names pauses the directory's watch;
        // the name is looked at on a timer meanwhile.
        if (watch.fd >= 0 && watch.directoryWd < 0 && nowMs - pausedAtMs >= kAreaBackstopMs) {
            ResumeDirectoryWatch(watch);
            backstopMs = watch.directoryWd >= 0 ? kAreaBackstopMs : kAreaCheckMs;
            checkDue = true; // what came while it was paused
        }
        if (nowMs - lastCheckMs >= backstopMs)
            checkDue = true;
        if (checkDue && nowMs - lastCheckMs >= kAreaCheckGapMs) {
            if (!service.CheckArea()) {
                ServiceLine("vemo KMXService: %s; ending", service.shared.message);
                status = kExitAreaLost;
                break;
            }
            lastCheckMs = nowMs;
            checkDue = false;
        }
        const bool readWatch = watch.fd >= 0 && nowMs - lastWatchReadMs >= kAreaCheckGapMs;
        int64_t wakeMs = lastCheckMs + (checkDue ? kAreaCheckGapMs : backstopMs);
        if (watch.fd >= 0 && !readWatch && lastWatchReadMs + kAreaCheckGapMs < wakeMs)
            wakeMs = lastWatchReadMs + kAreaCheckGapMs;
        const int64_t waitMs = wakeMs > nowMs ? wakeMs - nowMs : 0;
        if (PumpServiceOutput(static_cast<int>(waitMs), readWatch ? watch.fd : -1)) {
            lastWatchReadMs = MonotonicNowMs();
            if (DrainAreaWatch(watch))
                checkDue = true;
            if (IsFlooded(watch)) {
                PauseDirectoryWatch(watch);
                pausedAtMs = lastWatchReadMs;
                backstopMs = kAreaCheckMs;
            }
        }
    }
    CloseAreaWatch(watch);
    return status;

}

} // namespace

int main(int argc, char **argv)
{
    // Before anything opens a descriptor: the area's must never be 0-2.
    OpenMissingStandardDescriptors();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const int asked = HandleServiceArguments(argc, argv);
    if (asked != kServiceRuns)
        return asked;
    StartServiceOutput();
    ServiceLine("vemo KMXService started");
    InstallSignalHandlers();

    AudioService *service = AudioService::GetInstance();
    if (service->shared.area == nullptr) {
        const int reason = errno;
        if (service->shared.message[0] != '\0')
            ServiceLine("vemo KMXService cannot use the shared area \"%s\": %s; exiting", kAudioAreaName,
                        service->shared.message);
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
    const int status = WaitForSignal(*service);
    service->StopThread();
    service->UninitAO();
    AudioService::DestroyInstance();
    ServiceLine("vemo KMXService exited");
    FinishServiceOutput(kFinalOutputMs);
    return status;
}
