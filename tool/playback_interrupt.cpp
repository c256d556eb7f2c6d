#include "playback_interrupt.h"

#include "channel_protocol.h"
#include "wav_player.h"

#include <csignal>

namespace {

volatile sig_atomic_t interruptSignal = 0;
AudioArea *volatile interruptArea = nullptr;
volatile sig_atomic_t interruptChannel = 0;

// Asks the service to play out the channel, as a stop would: the mixer then
// takes the samples of a paused or full channel, the waiting write goes on,
// and the stream ends after that block. A lock-free byte store and semaphore
// posts only: both safe in a handler.
extern "C" void OnInterrupt(int signo)
{
    interruptSignal = signo;
    AudioArea *area = interruptArea;
    if (area != nullptr)
        SetChannelStatus(*area, interruptChannel, Stopping);
}

} // namespace

SavedHandlers CatchInterrupts()
{
    interruptSignal = 0;
    struct sigaction action{};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    SavedHandlers saved{};
    sigaction(SIGINT, &action, &saved.interrupt);
    sigaction(SIGTERM, &action, &saved.terminate);
    return saved;
}

void RestoreHandlers(const SavedHandlers &saved)
{
    sigaction(SIGINT, &saved.interrupt, nullptr);
    sigaction(SIGTERM, &saved.terminate, nullptr);
    interruptArea = nullptr;
}

void StopChannelOnInterrupt(AudioArea *area, int channel)
{
    interruptChannel = channel;
    interruptArea = area;
    if (interruptSignal != 0) // arrived before the record was known
        OnInterrupt(interruptSignal);
}

bool Interrupted() { return interruptSignal != 0; }

int PlaybackInterruptSignal() { return interruptSignal; }
