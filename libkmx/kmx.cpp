// The C API: one process-wide mapping of the area, and per channel the
// conversion state of the stream this process writes into it.
#include "kmx.h"

#include "area_mapping.h"
#include "channel_writer.h"
#include "client_message.h"
#include "mi_ao.h"
#include "pcm_converter.h"
#include "volume.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Input is converted in pieces of this many bytes at most, so that a large
// block never needs a large buffer.
constexpr size_t kConvertPieceBytes = 6144;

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

bool SameTrouble(const AreaTrouble &a, const AreaTrouble &b)
{
    return a.kind == b.kind && a.error == b.error && a.refusal == b.refusal;
}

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

ClientState &State()
{
    static ClientState state;
    return state;
}

// The mapping, made when first needed; the library never creates the area
// (that is the service's). With `initCall` a mapping whose area has been
// torn down is dropped first, so that a service started since is found. A
// mapping whose object was cut short under it (it then reads zeros) is
// dropped with a line. Null, with a line, when the area cannot be mapped or
// is not initialised; each such line is printed once, until an initialised
// area is seen or another reason takes its place.
AudioArea *AcquireAreaLocked(ClientState &state, const char *call, bool initCall);

AudioArea *AcquireArea(const char *call, bool initCall = false)
{
    ClientState &state = State();
    if (!initCall) {
        AudioArea *area = state.usable.load(std::memory_order_acquire);
        if (area != nullptr && !IsAreaMappingLost(area) && IsAreaInitialised(*area))
            return area;
    }
    std::lock_guard guard(state.lock);
    state.usable.store(nullptr, std::memory_order_relaxed);
    AudioArea *area = AcquireAreaLocked(state, call, initCall);
    state.usable.store(area, std::memory_order_release);
    return area;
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
    state.reported = AreaTrouble{};
    return state.area;
}

bool CheckChannel(const char *call, int32_t channel)
{
    if (channel >= 0 && channel < kChannelCount)
        return true;
    ClientLine("%s: channel %d is not 0 to %d", call, channel, kChannelCount - 1);
    return false;
}

bool CheckStatus(const char *call, int32_t status)
{
    if (status >= KMX_STATUS_IDLE && status <= KMX_STATUS_STOPPING)
        return true;
    ClientLine("%s: status %d is not %d (Idle), %d (Paused), %d (Playing) or %d (Stopping)", call, status,
               KMX_STATUS_IDLE, KMX_STATUS_PAUSED, KMX_STATUS_PLAYING, KMX_STATUS_STOPPING);
    return false;
}

// The header is another process's data: a format this library cannot write
// is refused rather than trusted.
bool ReadAreaFormat(const char *call, AudioArea &area, AreaFormat &format)
{
    const AreaFormatWords found = LoadAreaFormat(area.header);
    format.sampleRate = found.sampleRate;
    format.nChannels = found.nChannels;
    if (IsWritableAreaFormat(format))
        return true;
    const std::string bad = DescribeBadAreaFormat(format);
    if (bad.empty())
        return true;
    ClientLine("%s: %s", call, bad.c_str());
    return false;
}

// The writer's process id goes into pid at every append; asked of the kernel
// once, and again in a child after fork, instead of once a block.
std::atomic<int32_t> cachedPid{0};

void ForgetPid() { cachedPid.store(0, std::memory_order_relaxed); }

int32_t WriterPid()
{
    static const bool registered = pthread_atfork(nullptr, nullptr, ForgetPid) == 0;
    int32_t pid = cachedPid.load(std::memory_order_relaxed);
    if (pid == 0 || !registered) {
        pid = static_cast<int32_t>(getpid());
        cachedPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

int32_t AppendConverted(AudioArea &area, int32_t channel, ClientChannel &client)
{
    const WaitLimits limits{};
    return AppendSamples(area, channel, ConvertedSamples(client.converter), client.converter.output.nChannels,
                         WriterPid(), client.watch, limits);
}

// Appends what the converter still holds back, and ends its stream.
int32_t FlushStream(const char *call, AudioArea &area, int32_t channel, ClientChannel &client)
{
    if (!client.converter.active)
        return 0;
    int32_t result = 0;
    if (FlushPcmConverter(client.converter) != 0) {
        ClientLine("%s: channel %d: %s", call, channel, client.converter.error.c_str());
        result = -1;
    } else if (AppendConverted(area, channel, client) != 0) {
        result = -1;
    }
    ResetPcmConverter(client.converter);
    return result;
}

} // namespace

namespace {

// The audio output's library: on the board the SoC's libmi_ao, on a PC the
// stand-in. Loaded at the first KMX_SetVolume rather than linked, so that
// libKMX's clients need neither it nor its own libraries to link.
constexpr const char kAudioOutputLibrary[] = "libmi_ao.so";

using SetVolumeCall = decltype(&MI_AO_SetVolume);

// The library as libKMX's own search path finds it (its run path, then the
// loader's usual places), tried one directory at a time. dlopen alone would do
// the same, except where an interposed dlopen (a sanitiser's) makes the
// loader search on behalf of another object.
void *OpenFromOwnSearchPath()
{
    Dl_info self{};
    if (dladdr(reinterpret_cast<void *>(&KMX_SetVolume), &self) == 0 || self.dli_fname == nullptr)
        return nullptr;
    void *own = dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (own == nullptr)
        return nullptr;
    void *library = nullptr;
    Dl_serinfo size{};
    if (dlinfo(own, RTLD_DI_SERINFOSIZE, &size) == 0) {
        auto *paths = static_cast<Dl_serinfo *>(std::malloc(size.dls_size));
        if (paths != nullptr) {
            *paths = size;
            if (dlinfo(own, RTLD_DI_SERINFOSIZE, paths) == 0 && dlinfo(own, RTLD_DI_SERINFO, paths) == 0) {
                for (unsigned i = 0; i < paths->dls_cnt && library == nullptr; ++i) {
                    char path[4096];
                    std::snprintf(path, sizeof path, "%s/%s", paths->dls_serpath[i].dls_name, kAudioOutputLibrary);
                    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
                }
            }
            std::free(paths);
        }
    }
    dlclose(own);
    return library;
}

SetVolumeCall LoadSetVolume()
{
    static std::mutex lock;
    static SetVolumeCall call = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (call != nullptr)
        return call;
    // Kept loaded for the process's life: the call is cheap after the first.
    void *library = dlopen(kAudioOutputLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        char why[512];
        std::snprintf(why, sizeof why, "%s", dlerror());
        library = OpenFromOwnSearchPath();
        if (library == nullptr) {
            ClientLine("KMX_SetVolume: cannot load %s: %s", kAudioOutputLibrary, why);
            return nullptr;
        }
    }
    call = reinterpret_cast<SetVolumeCall>(dlsym(library, "MI_AO_SetVolume"));
    if (call == nullptr) {
        ClientLine("KMX_SetVolume: %s has no MI_AO_SetVolume", kAudioOutputLibrary);
        dlclose(library);
    }
    return call;
}

} // namespace

extern "C" {

int32_t KMX_Init(void) { return AcquireArea("KMX_Init", true) != nullptr ? 0 : -1; }

int32_t KMX_Uninit(void)
{
    ClientState &state = State();
    for (ClientChannel &client : state.channels) {
        std::lock_guard guard(client.lock);
        ResetPcmConverter(client.converter);
        client.watch = MixerWatch{};
    }
    std::lock_guard guard(state.lock);
    state.usable.store(nullptr, std::memory_order_release);
    UnmapAudioArea(state.area);
    state.area = nullptr;
    return 0;
}

int32_t KMX_WritePCM(int32_t channel, int32_t nChannels, int32_t formatCode, int32_t sampleRate, const void *data,
                     int32_t size)
{
    const char *call = "KMX_WritePCM";
    if (!CheckChannel(call, channel))
        return -1;
    const PcmFormat input{formatCode, nChannels, sampleRate};
    if (!IsWritableFormat(input)) {
        ClientLine("%s: %s", call, DescribeBadFormat(input).c_str());
        return -1;
    }
    if (data == nullptr || size < 0) {
        ClientLine("%s: no data (address %p, %d bytes)", call, data, size);
        return -1;
    }
    if (size == 0)
        return 0;
    AudioArea *area = AcquireArea(call);
    AreaFormat output{};
    if (area == nullptr || !ReadAreaFormat(call, *area, output))
        return -1;

    ClientChannel &client = State().channels[channel];
    std::lock_guard guard(client.lock);
    if (!ConverterMatches(client.converter, input, output)) {
        // Another format is another stream: the old one's tail goes first.
        FlushStream(call, *area, channel, client);
        if (StartPcmConverter(client.converter, input, output) != 0) {
            ClientLine("%s: channel %d: %s", call, channel, client.converter.error.c_str());
            ResetPcmConverter(client.converter);
            return -1;
        }
    }
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (size_t at = 0; at < static_cast<size_t>(size);) {
        const size_t piece = std::min(kConvertPieceBytes, static_cast<size_t>(size) - at);
        if (ConvertPcm(client.converter, {bytes + at, piece}) != 0) {
            ClientLine("%s: channel %d: %s", call, channel, client.converter.error.c_str());
            return -1;
        }
        if (AppendConverted(*area, channel, client) != 0)
            return -1;
        at += piece;
    }
    return 0;
}

int32_t KMX_GetStatus(int32_t channel)
{
    const char *call = "KMX_GetStatus";
    if (!CheckChannel(call, channel))
        return -1;
    AudioArea *area = AcquireArea(call);
    if (area == nullptr)
        return -1;
    return LoadStatus(area->channel[channel]);
}

int32_t KMX_SetStatus(int32_t channel, int32_t status)
{
    const char *call = "KMX_SetStatus";
    if (!CheckChannel(call, channel) || !CheckStatus(call, status))
        return -1;
    AudioArea *area = AcquireArea(call);
    if (area == nullptr)
        return -1;
    int32_t result = 0;
    if (status == KMX_STATUS_STOPPING || status == KMX_STATUS_IDLE) {
        ClientChannel &client = State().channels[channel];
        // A write of another thread of this process that waits for room
        // holds the channel; the stop must not wait behind it.
        std::unique_lock guard(client.lock, std::try_to_lock);
        if (guard.owns_lock()) {
            if (status == KMX_STATUS_STOPPING)
                result = FlushStream(call, *area, channel, client);
            else
                ResetPcmConverter(client.converter);
        }
    }
    StoreChannelStatus(*area, channel, static_cast<uint8_t>(status));
    return result;
}

int32_t KMX_WaitStatus(int32_t channel, int32_t status)
{
    const char *call = "KMX_WaitStatus";
    if (!CheckChannel(call, channel) || !CheckStatus(call, status))
        return -1;
    AudioArea *area = AcquireArea(call);
    if (area == nullptr)
        return -1;
    const WaitLimits limits{};
    return WaitChannelStatus(*area, channel, static_cast<uint8_t>(status), limits);
}

int32_t KMX_SetVolume(int32_t volume)
{
    const int32_t clamped = ClampVolume(volume);
    if (clamped != volume)
        ClientLine("KMX_SetVolume: [Warning]: volume %d is outside %d to %d; using %d", volume, kMinVolume,
                   kMaxVolume, clamped);
    const int32_t gainDb = VolumeToDb(clamped);
    const SetVolumeCall setVolume = LoadSetVolume();
    if (setVolume == nullptr)
        return -1;
    const int32_t result = setVolume(0, 0, gainDb, 0);
    if (result != 0) {
        ClientLine("KMX_SetVolume: MI_AO_SetVolume(0, 0, %d dB, 0) failed: 0x%X", gainDb,
                   static_cast<unsigned>(result));
        return -1;
    }
    return 0;
}

} // extern "C"
