#include "channel_writer.h"

#include "client_message.h"

#include <cerrno>
#include <cstring>

namespace {

// Takes lockSem, waiting at most noPassMs: the mixer holds it only for a
// moment, so a lock held that long belongs to a process that died with it.
int LockAsWriter(ChannelRecord &record, int32_t channel, int32_t pid, const WaitLimits &limits)
{
    if (LockChannelAsWriter(record, limits.noPassMs, pid) == 0)
        return 0;
    if (errno == ETIMEDOUT)
        ClientLine("channel %d: the channel's lock has been held for %d ms (did a writer die holding it?)", channel,
                   limits.noPassMs);
    else
        ClientLine("channel %d: cannot take the channel's lock: %s", channel, std::strerror(errno));
    return -1;
}

bool CheckInitialised(AudioArea &area, int32_t channel)
{
    if (IsAreaInitialised(area))
        return true;
    ClientLine("channel %d: the shared audio area is no longer initialised (KMXService has closed it)", channel);
    return false;
}

} // namespace

int AppendSamples(AudioArea &area, int32_t channel, ConstView<int16_t> samples, int32_t frameSamples,
                  int32_t pid, MixerWatch &watch, const WaitLimits &limits)
{
    ChannelRecord &record = area.channel[channel];
    size_t done = 0;
    bool drained = false;
    while (done < samples.size()) {
        if (!CheckInitialised(area, channel))
            return -1;
        if (LockAsWriter(record, channel, pid, limits) != 0)
            return -1;
        const ChannelRoom found = RoomInChannel(record, frameSamples);
        if (found.room != 0) {
            const size_t count = AppendUnderLock(record, found, samples.data() + done, samples.size() - done);
            UnlockChannel(record);
            WakeMixer(area);
            done += count;
            continue;
        }
        UnlockChannel(record);

        if (!drained) {
            // What changed since this writer last looked counts as a pass;
            // then the drain, which changes spaceSem itself. The buffer is
            // looked at once more after it: a pass between the look above and
            // the drain would otherwise go unnoticed.
            MsSinceMixerPass(watch, area);
            DrainSpacePosts(record);
            RebaseMixerWatch(watch, area);
            drained = true;
            continue;
        }
        if (WaitForSpace(record, limits.pollMs) == 0) {
            // One post is one pass. Should the buffer still be full at the
            // next look, whatever piled up since is drained again first: a
            // count stored by another process (up to INT_MAX) would
            // otherwise be taken one post at a time, with no mixer behind it.
            NoteMixerPass(watch);
            drained = false;
            continue;
        }
        if (MsSinceMixerPass(watch, area) >= limits.noPassMs) {
            if (!watch.reportedDead)
                ClientLine("channel %d: the mixer has made no pass for %d ms while the channel is full "
                           "(is KMXService running?); giving up with %zu of %zu samples written",
                           channel, limits.noPassMs, done, samples.size());
            watch.reportedDead = true;
            return -1;
        }
    }
    return 0;
}

int WaitChannelStatus(AudioArea &area, int32_t channel, uint8_t wanted, const WaitLimits &limits)
{
    ChannelRecord &record = area.channel[channel];
    MixerWatch watch{};
    StartMixerWatch(watch, area);
    bool sawStopping = false;
    for (;;) {
        if (!CheckInitialised(area, channel))
            return -1;
        const uint8_t status = LoadStatus(record);
        if (status == wanted)
            return 0;
        // A stop ends when the mixer stores Idle, and a controller may store
        // another status at once (a resume of the channel that has just gone
        // idle) before this waiter looks again. Once a channel seen Stopping
        // has left it, the stop waited for is over.
        if (wanted == Idle && status == Stopping)
            sawStopping = true;
        else if (wanted == Idle && sawStopping)
            return 0;
        if (MsSinceMixerPass(watch, area) >= limits.noPassMs) {
            ClientLine("channel %d: the mixer has made no pass for %d ms while waiting for status %u "
                       "(is KMXService running?); giving up",
                       channel, limits.noPassMs, unsigned{wanted});
            return -1;
        }
        // A post only says that some stop ended; status says whether it is ours.
        if (WaitForStopped(record, limits.pollMs) == 0)
            NoteMixerPass(watch);
    }
}

void StoreChannelStatus(AudioArea &area, int32_t channel, uint8_t status)
{
    SetChannelStatus(area, channel, status);
}
