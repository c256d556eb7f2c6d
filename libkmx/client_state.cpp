/*
 * Gives the calls of this process one shared mapping of the audio area, or says on stderr why
 * there is none. A call first tries the pointer in `usable` without the lock; when that is null,
 * cut short or no longer initialised, it takes state.lock, and the slow path drops, opens and
 * checks the mapping and publishes the outcome in `usable`. An area that is mapped but not
 * initialised stays in state.area while `usable` is null, so the next call only has to look at it
 * again.
 */
#include "client_state.h"

#include "area_mapping.h"
#include "client_message.h"

#include <cerrno>
#include <cstring>

namespace {

bool SameTrouble(const AreaTrouble &a, const AreaTrouble &b)
{
    // `refusal` is compared by address, not by text: a refusal counts as already said only when
    // the same pointer comes back.
    return a.kind == b.kind && a.error == b.error && a.refusal == b.refusal;
}

// True when `trouble` has not been said yet; it is then the one said last.
bool FirstTimeSaid(ClientState &state, const AreaTrouble &trouble)
{
    if (SameTrouble(state.reported, trouble))
        return false;
    state.reported = trouble;
    return true;
}

AudioArea *AcquireAreaLocked(ClientState &state, const char *call, bool initCall)
{
    if (state.area != nullptr && IsAreaMappingLost(state.area)) {
        if (FirstTimeSaid(state, {AreaTroubleKind::CutShort, 0, nullptr}))
            ClientLine("%s: the shared audio area \"%s\" was cut short by another process while in use", call,
                       kAudioAreaName);
        UnmapAudioArea(state.area);
        state.area = nullptr;
        return nullptr;
    }
    // A mapping stays on its old object even when a new service has created another under the same
    // name. Other calls keep it and fail at the check below.
    if (initCall && state.area != nullptr && !IsAreaInitialised(*state.area)) {
        UnmapAudioArea(state.area);
        state.area = nullptr;
    }
    if (state.area == nullptr) {
        AreaMapping mapping = OpenAudioArea();
        if (mapping.area == nullptr) {
            if (mapping.refusal != nullptr) {
                if (FirstTimeSaid(state, {AreaTroubleKind::Refused, 0, mapping.refusal}))
                    ClientLine("%s: the shared audio area \"%s\" is not usable: %s", call, kAudioAreaName,
                               mapping.refusal);
            } else if (mapping.error == ENOENT) {
                if (FirstTimeSaid(state, {AreaTroubleKind::NoService, 0, nullptr}))
                    ClientLine("%s: no KMXService runs (the shared audio area \"%s\" does not exist)", call,
                               kAudioAreaName);
            } else if (FirstTimeSaid(state, {AreaTroubleKind::MapFailed, mapping.error, nullptr})) {
                ClientLine("%s: cannot map the shared audio area \"%s\": %s: %s", call, kAudioAreaName,
                           mapping.failedCall, std::strerror(mapping.error));
            }
            return nullptr;
        }
        state.area = mapping.area;
    }
    if (!IsAreaInitialised(*state.area)) {
        if (FirstTimeSaid(state, {AreaTroubleKind::NotInitialised, 0, nullptr}))
            ClientLine("%s: the shared audio area \"%s\" is not initialised (is KMXService running?)", call,
                       kAudioAreaName);
        return nullptr;
    }
    // Forgetting the last trouble here lets the same one be said again if it returns later.
    state.reported = AreaTrouble{};
    return state.area;
}

} // namespace

ClientState &ClientProcessState()
{
    static ClientState state;
    return state;
}

AudioArea *AcquireArea(const char *call, bool initCall)
{
    ClientState &state = ClientProcessState();
    if (!initCall) {
        AudioArea *area = state.usable.load(std::memory_order_acquire);
        if (area != nullptr && !IsAreaMappingLost(area) && IsAreaInitialised(*area))
            return area;
    }
    std::lock_guard guard(state.lock);
    // A call that reads null goes to the lock and waits there for the new outcome, instead of
    // using a mapping that may be about to go.
    state.usable.store(nullptr, std::memory_order_relaxed);
    AudioArea *area = AcquireAreaLocked(state, call, initCall);
    state.usable.store(area, std::memory_order_release);
    return area;
}
