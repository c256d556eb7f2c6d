// This process's side of the area: one mapping, shared by every call, and
// per channel the conversion state of the stream it writes.
#pragma once

#include "audio_area.h"
#include "mixer_watch.h"
#include "pcm_converter.h"

#include <atomic>
#include <mutex>

struct ClientChannel {
    std::mutex lock; // one writer of this process at a time
    PcmConverter converter;
    MixerWatch watch{};
};

// Why no usable area was found: each is said once, until it clears or
// another one takes its place (a service that is still starting keeps
// KMX_Init failing for the same reason call after call).
enum class AreaTroubleKind { None, CutShort, Refused, NoService, MapFailed, NotInitialised };

struct AreaTrouble {
    AreaTroubleKind kind;
    int error;           // errno, for MapFailed
    const char *refusal; // for Refused
};

struct ClientState {
    std::mutex lock; // the mapping
    AudioArea *area = nullptr;
    // The mapping as the last call found it usable (initialised, not cut
    // short), for the calls of every block to take without the lock; null
    // whenever the mapping is being changed or was found unusable.
    std::atomic<AudioArea *> usable{nullptr};
    AreaTrouble reported{}; // the last trouble said, until an initialised area is seen
    ClientChannel channels[kChannelCount];
};

ClientState &ClientProcessState();

// The mapping, made when first needed; the library never creates the area
// (that is the service's). With `initCall` a mapping whose area has been
// torn down is dropped first, so that a service started since is found. A
// mapping whose object was cut short under it (it then reads zeros) is
// dropped with a line. Null, with a line, when the area cannot be mapped or
// is not initialised; each such line is printed once, until an initialised
// area is seen or another reason takes its place.
AudioArea *AcquireArea(const char *call, bool initCall = false);
