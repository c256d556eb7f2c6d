#include "client_stream.h"

#include "channel_writer.h"
#include "client_message.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace {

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

} // namespace

int32_t AppendConverted(AudioArea &area, int32_t channel, ClientChannel &client)
{
    const WaitLimits limits{};
    return AppendSamples(area, channel, ConvertedSamples(client.converter), client.converter.output.nChannels,
                         WriterPid(), client.watch, limits);
}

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
