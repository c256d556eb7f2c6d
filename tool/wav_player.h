// playwav: plays a RIFF/WAVE file into one channel of the shared audio area
// through libKMX.
#pragma once

// Streams the file's first data chunk to `channel` in blocks of at most 2048
// bytes, then asks the service to play out what is buffered and waits until
// the channel is idle. Returns 0 once the data has been streamed (to its end,
// or to an early end when another process stopped the channel), -1 after
// printing "vemo playwav end(fail)": the file cannot be opened or is not a
// RIFF/WAVE file, ends before its data chunk, holds samples that cannot be
// converted, or a libKMX call failed.
int PlayWav(int channel, const char *path);
