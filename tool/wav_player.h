// playwav: plays a RIFF/WAVE file into one channel of the shared audio area
// through libKMX.
#pragma once

#include "audio_area.h"

// The path that names standard input: playwav 0 - reads a pipe.
inline constexpr const char kStdinPath[] = "-";

// Streams the file's first data chunk to `channel` in blocks of at most 2048
// bytes, then asks the service to play out what is buffered and waits until
// the channel is idle. `path` "-" reads standard input; a pipe plays as the
// same file from disk would. Returns 0 once the data has been streamed (to
// its end, or to an early end when another process stopped the channel or a
// SIGINT or SIGTERM arrived), -1 after printing "vemo playwav end(fail)" on
// stdout and the reason on stderr: the file cannot be opened or read, is not
// a RIFF/WAVE file, ends before its data chunk, holds samples that cannot be
// converted, another live process's stream is under way in the channel
// (FindChannelWriter, channel_protocol.h), or a libKMX call failed.
//
// `area`, the tool's own mapping (null when it has none), lets playwav tell
// whose the channel is and end a stream that a signal interrupts even while
// its write waits on a paused channel.
//
// `mapLater`, when given, is called for such a mapping when `area` is null and
// KMX_Init succeeded only after failing (a service that started since); what
// it returns is unmapped at the end.
using AreaOpener = AudioArea *(*)();
int PlayWav(int channel, const char *path, AudioArea *area = nullptr, AreaOpener mapLater = nullptr);

// The signal (SIGINT or SIGTERM) that ended the last PlayWav early, 0 when none.
int PlaybackInterruptSignal();
