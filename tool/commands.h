// The operations of KMXTool's commands. The tool's only state is its mapping
// of the shared audio area, passed in as `area` (null: no mapping).
#pragma once

#include "audio_area.h"

// Maps "audio-manager", which the service creates; the tool never does.
// Prints "vemo shm_open failed!" or "vemo mmap failed!" and returns null on
// failure, with the reason on stderr (no service runs, when the object does
// not exist); an object that is not a 17408-byte regular one is refused with
// a line on stderr.
AudioArea *MapArea();
// True, with a line on stderr, when the object was cut short under the
// mapping while the command ran (the mapping then reads zeros).
bool ReportLostArea(AudioArea *area);
void UnmapArea(AudioArea *area);

// The four info lines of channels 0 to 3. Takes no semaphore: each line is a
// snapshot of fields that other processes may be changing.
void PrintInfo(AudioArea *area);

// `channel` must be 0 to 3 (the command line sees to it). Both leave a
// channel that reads Stopping as it is, so that the stop under way ends.
void PauseChannel(AudioArea *area, int channel);
void ResumeChannel(AudioArea *area, int channel);

// Through libKMX: unless the channel is idle, asks the service to play out what
// it holds and waits until it is idle. True when every libKMX call succeeded.
bool StopChannel(int channel);

// Through libKMX: KMX_Init, KMX_SetVolume, KMX_Uninit. True when all succeeded.
bool ChangeVolume(int volume);

// The usage text of a wrong command line, as it always was.
void PrintUsage();

// The help of -h and --help: every command, under the name the program was
// started by.
void PrintHelp(const char *programName);
