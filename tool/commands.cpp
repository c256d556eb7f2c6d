/*
 * Carries out the commands that inspect or change channels, by two routes. Info, pause and resume
 * act directly on the mapped area, which the caller gets from MapArea and gives back through
 * UnmapArea. Stop and the volume change go through libKMX calls and take no area. Failures come
 * back as null or false, and the reasons for a failed or lost mapping are printed here.
 */
#include "commands.h"

#include "area_mapping.h"
#include "channel_protocol.h"
#include "channel_stop.h"
#include "kmx.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

AudioArea *MapArea()
{
    AreaMapping mapping = OpenAudioArea();
    // The mapping has three outcomes, told apart in this order: a usable area, an object refused
    // for the reason in `refusal`, or a failed system call named by `failedCall` with its errno in
    // `error`.
    if (mapping.area != nullptr)
        return mapping.area;
    if (mapping.refusal != nullptr) {
        fprintf(stderr, "KMXTool: the shared audio area \"%s\" is not usable: %s\n", kAudioAreaName,
                mapping.refusal);
        return nullptr;
    }
    // This line goes to stdout and the explanation after it to stderr, so a reader of stdout alone
    // sees just the name of the failed call.
    printf("vemo %s failed!\n", mapping.failedCall);
    if (mapping.error == ENOENT)
        fprintf(stderr, "KMXTool: no KMXService runs (the shared audio area \"%s\" does not exist)\n",
                kAudioAreaName);
    else
        fprintf(stderr, "KMXTool: cannot open the shared audio area \"%s\": %s\n", kAudioAreaName,
                strerror(mapping.error));
    return nullptr;
}

bool ReportLostArea(AudioArea *area)
{
    // The null test comes first, so a run without a mapping reports no loss and never passes null
    // on.
    if (area == nullptr || !IsAreaMappingLost(area))
        return false;
    fprintf(stderr, "KMXTool: the shared audio area \"%s\" was cut short by another process while in use\n",
            kAudioAreaName);
    return true;
}

void UnmapArea(AudioArea *area) { UnmapAudioArea(area); }

void PrintInfo(AudioArea *area)
{
    for (int i = 0; i < kChannelCount; ++i) {
        // One copy per channel, taken before printing, so formatting does not go back to the live
        // fields. The lines are still taken one after another, not at a single moment.
        const ChannelSnapshot snapshot = SnapshotChannel(area->channel[i]);
        // Printed as signed 32-bit numbers: a total of 2^31 or more shows negative.
        printf("channel[%d]: status %d, pid %d, nSamples %d nReadTotal %d nWriteTotal %d\n", i, snapshot.status,
               static_cast<int>(snapshot.pid), snapshot.nSamples,
               static_cast<int>(static_cast<int32_t>(snapshot.nReadTotal)),
               static_cast<int>(static_cast<int32_t>(snapshot.nWriteTotal)));
    }
}

void PauseChannel(AudioArea *area, int channel) { PauseChannelRecord(*area, channel); }

void ResumeChannel(AudioArea *area, int channel) { ResumeChannelRecord(*area, channel); }

bool StopChannel(int channel)
{
    int status = KMX_GetStatus(channel);
    // An idle channel has nothing to play out, so stopping it again succeeds without a request.
    if (status == KMX_STATUS_IDLE)
        return true;
    // A negative value is an error from libKMX rather than a channel status, so no stop is asked
    // for.
    if (status < 0)
        return false;
    return PlayOutChannel(channel, WhenStopRefused::GiveUp);
}

bool ChangeVolume(int volume)
{
    // Each call stands to the left of its &&, so it runs even when an earlier one failed. If
    // KMX_Init fails, KMX_SetVolume and KMX_Uninit are still called and the result stays false.
    bool ok = KMX_Init() == 0;
    ok = KMX_SetVolume(volume) == 0 && ok;
    ok = KMX_Uninit() == 0 && ok;
    return ok;
}

void PrintUsage()
{
    // puts adds a newline to the one that ends the text, so the usage closes with an empty line.
    puts("Usage:\n\t./KMXTool playwav 0 filename\n\t./KMXTool info\n\t./KMXTool stop 0\n\t./KMXTool pause 0\n"
         "\t./KMXTool resume 0\n\t./KMXTool setvol vol(0~100)\n");
}

void PrintHelp(const char *name)
{
    // The text is a printf format with `name` as its one argument; a percent sign added to it has
    // to be doubled.
    printf("Usage: %s COMMAND [ARGUMENTS]\n"
           "Shows and controls the four channels (0 to 3) that KMXService mixes.\n"
           "\n"
           "Commands:\n"
           "  info                   one line per channel: status, writer's pid, samples waiting,\n"
           "                         samples mixed and written since the area was made\n"
           "  top [COUNT]            a live view of the four channels, a few times a second;\n"
           "                         q or Ctrl-C leaves; COUNT refreshes, then it exits\n"
           "  pause CHANNEL          the service keeps the channel's samples (a writer waits)\n"
           "  resume CHANNEL         the channel plays again\n"
           "  stop CHANNEL           plays out what the channel holds, waits until it is idle\n"
           "  playwav CHANNEL FILE   plays a RIFF/WAVE file into the channel; FILE - reads\n"
           "                         standard input (a pipe plays as the file would)\n"
           "  setvol VOLUME          the output's volume, 0 (silence) to 100 (the mix as it is)\n"
           "  -h, --help             this help\n"
           "  -V, --version          the version\n"
           "\n"
           "Exit status:\n"
           "  0         the command did its work\n"
           "  1         it failed; standard error says why (no KMXService running, for one)\n"
           "  2         a wrong command line: the usage text\n"
           "  130, 143  playwav was ended by SIGINT or SIGTERM\n",
           name);
}
