// KMXService: creates or attaches "audio-manager", opens the audio output,
// mixes on its own thread until SIGHUP, SIGINT, SIGQUIT or SIGTERM, then
// shuts down in reverse order.
//
// Exit status: 0 after an ordered shutdown; 1 when start-up could not create
// or attach the shared area (nothing else is opened or started then) or could
// not start the mixer thread (the output is closed and the area released).
#include "audio_service.h"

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
constexpr useconds_t kWaitTickUs = 1000000;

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

int main()
{
    // Lines reach a pipe in order, and before the handler's write(2) lines.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::puts("vemo KMXService started");
    InstallSignalHandlers();

    AudioService *service = AudioService::GetInstance();
    if (service->area == nullptr) {
        const int reason = errno;
        std::printf("vemo KMXService cannot run without the shared area \"%s\" (%s); exiting\n", kAudioAreaName,
                    std::strerror(reason));
        AudioService::DestroyInstance();
        return kExitNoArea;
    }
    service->InitAO();
    if (!service->StartThread()) {
        // A service without a mixer would take samples from nobody: end in
        // order, so that a supervisor sees the failure.
        service->UninitAO();
        AudioService::DestroyInstance();
        return kExitNoMixer;
    }
    // serviceRunning starts at 1 and only the handler clears it; it is not set
    // again here, so that a signal that came during start-up still ends the wait.
    while (serviceRunning.load() == 1)
        usleep(kWaitTickUs);

    service->StopThread();
    service->UninitAO();
    AudioService::DestroyInstance();
    std::puts("vemo KMXService exited");
    return 0;
}
