// The host stand-in of the SoC's libmi_ao: one device (0) with one channel
// (0) that plays at the rate SetPubAttr gave it, through a FIFO of two frames,
// into the sink MI_AO_SINK names; an ALSA sink's own clock replaces the FIFO.
// Diagnostics go to stderr only.
//
// Environment, read by MI_AO_InitDev:
//   MI_AO_SINK    alsa[:PCM] | wav:PATH | null   where the frames go; unset:
//                 alsa:default when that PCM opens, else null
//   MI_AO_PLAYED  PATH                           a WAV of what the device plays
//   MI_AO_UNDERRUNS PATH                         a line per underrun of the FIFO
//   MI_AO_SPEED   N > 0 (default 1)               play N times faster (not ALSA)
//   MI_AO_CONTROL name of the volume object       (default "mi_ao-control")
#include "mi_ao.h"
#include "mi_ao_host.h"

#include "standard_streams.h"

#include "device_clock.h"
#include "device_outputs.h"
#include "sink.h"
#include "volume_control.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

constexpr uint32_t kLargestRate = 192000;
// The messages in CheckAttr spell out this limit and the rate limit as text, so they must change
// together.
constexpr uint32_t kLargestChannels = 2;
constexpr uint32_t kDefaultFramePoints = 1024;
constexpr uint32_t kLargestFramePoints = 8192;
// Caps the silence written for one underrun, so that feeding the device after a long pause does
// not write the whole pause into the capture.
constexpr int64_t kLargestSilenceSeconds = 10;

// The lock guards every other field. The flags build on each other: configured needs initialised,
// enabled needs configured, and channelEnabled needs enabled. Code that clears one must clear
// those after it, or SendFrame could run with attributes that were never checked.
struct Device {
    std::mutex lock;
    bool initialised;
    bool configured;
    bool enabled;
    bool channelEnabled;
    bool refusalReported; // one line per stretch of refused sends
    AoPubAttr attr;
    // Read at InitDev but put to use by SetPubAttr, which hands it to the clock.
    double speed;
    // Not consulted while a paced sink is open; it takes over when that sink fails.
    DeviceClock clock;
    DeviceOutputs outputs;
    MiAoHostStats stats;
};

// Static storage starts as zeros, so calls before InitDev find every flag false. The underrun
// log's descriptor is then 0 rather than -1, and DeInitDev must keep returning early when not
// initialised, or it would close descriptor 0.
Device device;

// The same monotonic clock that SleepUntil waits on, so times from here can serve as deadlines
// there, and setting the wall clock does not disturb playback.
int64_t NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void SleepUntil(int64_t deadlineNs)
{
    timespec deadline{static_cast<time_t>(deadlineNs / 1000000000), static_cast<long>(deadlineNs % 1000000000)};
    // The deadline is absolute, so starting again after a signal does not lengthen the wait, and a
    // deadline already past returns at once. clock_nanosleep returns its error instead of setting
    // errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

double ReadSpeed()
{
    const char *text = std::getenv("MI_AO_SPEED");
    if (text == nullptr || text[0] == '\0')
        return 1.0;
    char *end = nullptr;
    double speed = std::strtod(text, &end);
    // Written as !(speed > 0.0) so that NaN is refused too; the upper bound refuses infinity. Text
    // after the number, as in "2x", is refused because `end` stops before the terminator.
    if (end == text || *end != '\0' || !(speed > 0.0) || speed > 1e6) {
        StderrLine("mi_ao: MI_AO_SPEED=%s is not a positive number; playing at normal speed", text);
        return 1.0;
    }
    return speed;
}

AoFormat FormatOf(const Device &dev) { return {dev.attr.sampleRate, dev.attr.channelCount}; }

// SendFrame through a sink whose device paces: its write blocks, under the
// device's lock, until the device has taken the samples.
int32_t SendPaced(Device &dev, const int16_t *data, uint32_t samples, int32_t timeoutMs)
{
    const AoPacedSink &paced = *dev.outputs.pacedSink.type->paced;
    const uint32_t frames = samples / dev.attr.channelCount;
    // A negative timeout skips this check and leaves the waiting to the blocking write. On a
    // timeout nothing has been counted or written, so the caller can send the same frame again.
    if (timeoutMs >= 0 && !paced.waitForRoom(dev.outputs.pacedSink.state, frames, timeoutMs))
        return static_cast<int32_t>(MI_AO_ERR_BUSY);
    dev.stats.framesSent += frames;
    WriteHanded(dev.outputs, data, samples);
    WritePlayed(dev.outputs, data, samples);
    // The sink keeps a running total, so it is assigned, not added.
    dev.stats.underruns = paced.underruns(dev.outputs.pacedSink.state);
    if (paced.failed(dev.outputs.pacedSink.state)) {
        // Its line has been written; from the next frame on the emulated
        // clock paces, so that writers are not let through at full speed.
        CloseSink(dev.outputs.pacedSink);
        StopClock(dev.clock);
        // SendFrame copies the clock's count into the stats at each emulated underrun, so the
        // clock has to go on from the sink's total or the reported number would fall back.
        dev.clock.underruns = dev.stats.underruns;
    }
    return 0;
}

// Counts every refusal but prints only the first of a stretch; a send that passes the checks, or
// EnableChn, ends the stretch. The caller must hold the lock. Busy answers do not come through
// here and are not counted.
int32_t Refuse(Device &dev, uint32_t code, const char *why)
{
    dev.stats.refusedSends += 1;
    if (!dev.refusalReported) {
        dev.refusalReported = true;
        StderrLine("mi_ao: SendFrame refused: %s (0x%x)", why, code);
    }
    return static_cast<int32_t>(code);
}

int32_t CheckAttr(const AoPubAttr &attr)
{
    const char *why = nullptr;
    if (attr.sampleRate == 0 || attr.sampleRate > kLargestRate)
        why = "the sample rate must be 1 to 192000 Hz";
    else if (attr.channelCount == 0 || attr.channelCount > kLargestChannels)
        why = "the channel count must be 1 or 2";
    else if (attr.bitWidth != 0)
        why = "only 16-bit samples (bit width 0) are played";
    if (why == nullptr)
        return 0;
    StderrLine("mi_ao: SetPubAttr refused: sample rate %u Hz, %u channels: %s", attr.sampleRate,
               attr.channelCount, why);
    return static_cast<int32_t>(MI_AO_ERR_ILLEGAL_PARAM);
}

} // namespace

extern "C" {

int32_t MI_AO_InitDev(void *)
{
    std::lock_guard<std::mutex> guard(device.lock);
    // A second InitDev succeeds without reading the environment again or resetting the counters;
    // that takes a DeInitDev first.
    if (device.initialised)
        return 0;
    device.initialised = true;
    device.configured = false;
    device.enabled = false;
    device.channelEnabled = false;
    device.refusalReported = false;
    device.stats = MiAoHostStats{};
    device.speed = ReadSpeed();
    ReadOutputChoice(device.outputs);
    return 0;
}

int32_t MI_AO_DeInitDev(void)
{
    std::lock_guard<std::mutex> guard(device.lock);
    if (!device.initialised)
        return static_cast<int32_t>(MI_AO_ERR_NOT_CONFIGURED);
    // Runs under the lock, and closing an ALSA sink plays out what it holds, so other calls that
    // take the lock wait until the sound has ended.
    CloseOutputs(device.outputs);
    CloseUnderrunLog(device.outputs);
    StopClock(device.clock);
    StderrLine("mi_ao: device 0 closed: %llu frames played, %llu underruns, %llu sends refused",
               static_cast<unsigned long long>(device.stats.framesSent),
               static_cast<unsigned long long>(device.stats.underruns),
               static_cast<unsigned long long>(device.stats.refusedSends));
    // A SendFrame asleep in its wait looks at the flags when it wakes and is then refused.
    device.initialised = false;
    device.configured = false;
    device.enabled = false;
    device.channelEnabled = false;
    return 0;
}

int32_t MI_AO_SetPubAttr(int32_t dev, const AoPubAttr *attr)
{
    std::lock_guard<std::mutex> guard(device.lock);
    if (dev != 0)
        return static_cast<int32_t>(MI_AO_ERR_INVALID_DEVICE);
    if (attr == nullptr)
        return static_cast<int32_t>(MI_AO_ERR_NULL_POINTER);
    if (!device.initialised)
        return static_cast<int32_t>(MI_AO_ERR_NOT_CONFIGURED);
    // Sinks and clock are set up for one format, so the attributes can change only while the
    // device is disabled.
    if (device.enabled) {
        StderrLine("mi_ao: SetPubAttr refused: device 0 is enabled");
        return static_cast<int32_t>(MI_AO_ERR_NOT_PERMITTED);
    }
    if (int32_t refused = CheckAttr(*attr); refused != 0) {
        // Refused attributes also cancel the earlier ones: Enable and GetPubAttr fail until a
        // valid SetPubAttr.
        device.configured = false;
        return refused;
    }
    const bool formatChanged = device.configured && (device.attr.sampleRate != attr->sampleRate ||
                                                     device.attr.channelCount != attr->channelCount);
    if (formatChanged)
        CloseOutputs(device.outputs); // reopened, and so restarted, in the new format at the next Enable
    device.attr = *attr;
    device.configured = true;
    uint32_t points = attr->samplesPerFrame;
    // A size of 0 or above 8192 is replaced, not refused. The default of 1024 makes a FIFO of 2048
    // frames, about 42.7 ms at 48000 Hz and normal speed.
    if (points == 0 || points > kLargestFramePoints)
        points = kDefaultFramePoints;
    StartClock(device.clock, attr->sampleRate, device.speed, 2 * int64_t{points});
    return 0;
}

int32_t MI_AO_GetPubAttr(int32_t dev, AoPubAttr *attr)
{
    std::lock_guard<std::mutex> guard(device.lock);
    if (dev != 0)
        return static_cast<int32_t>(MI_AO_ERR_INVALID_DEVICE);
    if (attr == nullptr)
        return static_cast<int32_t>(MI_AO_ERR_NULL_POINTER);
    // Once configured, the attributes read back as they were given: a samplesPerFrame of 0 stays 0
    // although the FIFO was sized for 1024.
    if (!device.configured)
        return static_cast<int32_t>(MI_AO_ERR_NOT_CONFIGURED);
    *attr = device.attr;
    return 0;
}

int32_t MI_AO_Enable(int32_t dev)
{
    std::lock_guard<std::mutex> guard(device.lock);
    if (dev != 0)
        return static_cast<int32_t>(MI_AO_ERR_INVALID_DEVICE);
    if (!device.configured) {
        StderrLine("mi_ao: Enable refused: device 0 has no valid attributes");
        return static_cast<int32_t>(MI_AO_ERR_NOT_CONFIGURED);
    }
    // Only a sink kept open from an earlier Enable needs the restart, so this comes before
    // OpenOutputs. Testing `enabled` keeps a second Enable in a row from touching a sink that is
    // playing.
    if (device.outputs.open && !device.enabled && device.outputs.pacedSink.type != nullptr)
        device.outputs.pacedSink.type->paced->restart(device.outputs.pacedSink.state);
    OpenOutputs(device.outputs, FormatOf(device), device.speed);
    device.enabled = true;
    return 0;
}

int32_t MI_AO_Disable(int32_t dev)
{
    std::lock_guard<std::mutex> guard(device.lock);
    if (dev != 0)
        return static_cast<int32_t>(MI_AO_ERR_INVALID_DEVICE);
    // A paced sink plays out what it holds, so that the silence until the
    // next Enable is no underrun.
    if (device.enabled && device.outputs.pacedSink.type != nullptr)
        device.outputs.pacedSink.type->paced->stop(device.outputs.pacedSink.state);
    device.enabled = false;
    device.channelEnabled = false;
    // The next frame then starts a new run, so the time spent disabled is not taken for an
    // underrun.
    StopClock(device.clock);
    FlushOutputs(device.outputs);
    return 0;
}

int32_t MI_AO_EnableChn(int32_t dev, int32_t chn)
{
    std::lock_guard<std::mutex> guard(device.lock);
    if (dev != 0 || chn != 0)
        return static_cast<int32_t>(MI_AO_ERR_INVALID_DEVICE);
    // The device comes first: Disable also clears the channel flag, so EnableChn is needed again
    // after each Disable and Enable.
    if (!device.enabled) {
        StderrLine("mi_ao: EnableChn refused: device 0 is not enabled");
        return static_cast<int32_t>(MI_AO_ERR_NOT_ENABLED);
    }
    device.channelEnabled = true;
    device.refusalReported = false;
    return 0;
}

int32_t MI_AO_DisableChn(int32_t dev, int32_t chn)
{
    std::lock_guard<std::mutex> guard(device.lock);
    if (dev != 0 || chn != 0)
        return static_cast<int32_t>(MI_AO_ERR_INVALID_DEVICE);
    device.channelEnabled = false;
    // Forgets the frames still queued in the emulated FIFO; the pause until the next send is then
    // neither counted nor written as silence.
    StopClock(device.clock);
    FlushOutputs(device.outputs);
    return 0;
}

// Takes no device lock, since the volume lives in the volume control and not in `device`; it can
// therefore change while a send is blocked. The last argument is ignored.
int32_t MI_AO_SetVolume(int32_t dev, int32_t chn, int32_t volumeDb, int32_t)
{
    if (dev != 0 || chn != 0)
        return static_cast<int32_t>(MI_AO_ERR_INVALID_DEVICE);
    // Out-of-range values are refused, not clamped, and the stored volume stays as it was.
    if (volumeDb < kLowestVolumeDb || volumeDb > kHighestVolumeDb) {
        StderrLine("mi_ao: SetVolume refused: %d dB is outside %d to %d dB", volumeDb, kLowestVolumeDb,
                   kHighestVolumeDb);
        return static_cast<int32_t>(MI_AO_ERR_ILLEGAL_PARAM);
    }
    if (!StoreVolumeDb(volumeDb))
        return static_cast<int32_t>(MI_AO_ERR_NOT_CONFIGURED);
    return 0;
}

int32_t MI_AO_GetVolume(int32_t dev, int32_t chn, int32_t *volumeDb)
{
    if (dev != 0 || chn != 0)
        return static_cast<int32_t>(MI_AO_ERR_INVALID_DEVICE);
    if (volumeDb == nullptr)
        return static_cast<int32_t>(MI_AO_ERR_NULL_POINTER);
    // Tested before the load, so that a control that is not ready gives an error and *volumeDb is
    // left untouched.
    if (!VolumeControlReady())
        return static_cast<int32_t>(MI_AO_ERR_NOT_CONFIGURED);
    *volumeDb = LoadVolumeDb();
    return 0;
}

int32_t MI_AO_SendFrame(int32_t dev, int32_t chn, const AoFrame *frame, int32_t timeoutMs)
{
    // A unique_lock, because the lock is released during the wait for room.
    std::unique_lock<std::mutex> guard(device.lock);
    if (dev != 0 || chn != 0)
        return Refuse(device, MI_AO_ERR_INVALID_DEVICE, "only device 0, channel 0 exist");
    // A null data pointer is accepted with length 0; such a frame ends at the zero-frame return
    // below.
    if (frame == nullptr || (frame->data == nullptr && frame->length != 0))
        return Refuse(device, MI_AO_ERR_NULL_POINTER, "no frame or no data");
    if (!device.initialised || !device.enabled || !device.channelEnabled)
        return Refuse(device, MI_AO_ERR_NOT_ENABLED, "device 0 or its channel 0 is not enabled");
    device.refusalReported = false;
    // The length is in bytes, and an incomplete frame at the end is dropped: 4099 bytes of stereo
    // give 2049 samples, 1024 frames and 2048 samples played. The division is sound because an
    // enabled device has 1 or 2 channels.
    const uint32_t samples = frame->length / 2;
    const int64_t frames = samples / device.attr.channelCount;
    // Returns before the clock is asked, so an empty frame neither starts a run nor counts an
    // underrun.
    if (frames == 0)
        return 0;
    const auto *data = static_cast<const int16_t *>(frame->data);
    const auto played = static_cast<uint32_t>(frames * device.attr.channelCount);
    if (device.outputs.pacedSink.type != nullptr)
        return SendPaced(device, data, played, timeoutMs);

    const int64_t now = NowNs();
    const int64_t largestSilence = kLargestSilenceSeconds * device.attr.sampleRate;
    const Admission admission = AdmitFrames(device.clock, now, frames, largestSilence);
    // The gap is written before the new samples, so it lies in the capture where it was heard.
    // After an underrun the clock restarts at `now`, so no wait follows.
    if (admission.silenceFrames > 0) {
        device.stats.underruns = device.clock.underruns;
        WriteUnderrunSilence(device.outputs, admission.silenceFrames * device.attr.channelCount,
                             device.attr.channelCount, now);
    }
    if (admission.readyAtNs > now) {
        if (timeoutMs == 0)
            return static_cast<int32_t>(MI_AO_ERR_BUSY);
        int64_t wakeAt = admission.readyAtNs;
        // A negative timeout waits as long as it takes. With room in 21 ms and a timeout of 10,
        // the send sleeps 10 ms and answers busy.
        const bool limited = timeoutMs > 0 && now + int64_t{timeoutMs} * 1000000 < wakeAt;
        if (limited)
            wakeAt = now + int64_t{timeoutMs} * 1000000;
        // Sleeping with the lock held would block Disable, DeInitDev and the counters for the
        // whole wait.
        guard.unlock();
        SleepUntil(wakeAt);
        guard.lock();
        if (limited)
            return static_cast<int32_t>(MI_AO_ERR_BUSY);
        // The state may have changed while the lock was free; without this test, samples could be
        // written after the outputs were closed.
        if (!device.enabled || !device.channelEnabled)
            return Refuse(device, MI_AO_ERR_NOT_ENABLED, "device 0 was disabled during the send");
    }
    // Queued only after the last possible refusal, so a busy or refused send leaves the clock's
    // frame count alone.
    QueueFrames(device.clock, frames);
    device.stats.framesSent += static_cast<uint64_t>(frames);
    WriteHanded(device.outputs, data, played);
    WritePlayed(device.outputs, data, played);
    return 0;
}

int32_t MI_AO_HostGetStats(MiAoHostStats *stats)
{
    // Copied under the lock so that the three counters belong together. They are reset by InitDev,
    // not DeInitDev, so they can still be read after closing.
    std::lock_guard<std::mutex> guard(device.lock);
    if (stats == nullptr)
        return static_cast<int32_t>(MI_AO_ERR_NULL_POINTER);
    *stats = device.stats;
    return 0;
}

} // extern "C"
