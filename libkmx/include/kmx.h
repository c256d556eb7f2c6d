/*
 * libKMX: the client side of the shared audio area "audio-manager" that
 * KMXService mixes from. A client writes PCM into one of the four channels
 * (0 to 3), drives the channel's status and sets the playback volume.
 * Build against it with `pkg-config --cflags --libs kmx` or CMake's
 * find_package(KMX) and the target KMX::KMX; the library is libKMX.so.
 *
 * The service: KMXService creates the area and mixes the four channels into
 * one output of 11025 Hz, mono, signed 16-bit (the area header's sampleRate
 * and nChannels, at byte offsets 4 and 7 of /dev/shm/audio-manager; the first
 * line of `KMXTool top` shows them). KMX_WritePCM converts whatever it is
 * given to that format. While channel 0 has samples waiting and is not
 * paused, channels 2 and 3 play at a quarter of their level (-12 dB): put
 * announcements on channel 0 and background sound on 2 or 3; channel 1 is
 * never lowered.
 *
 * Results: every call returns a 32-bit int, 0 for success and -1 for
 * failure, except KMX_GetStatus, which returns the status (0 to 255) or -1.
 * -1 never means "try again at once": nothing was done, or (for a write that
 * gave up) what was appended stays. A failure prints one line on stderr that
 * begins "libKMX: " and says what went wrong; that line is the only account
 * of it: no error code, errno value or text can be asked for afterwards. The
 * library never prints on stdout. A failure that repeats call after call is
 * said once, until it clears or another takes its place: an area that is
 * missing or not initialised (KMX_Init retried while a service starts), and
 * a mixer that made no pass while a write waited.
 *
 * Playing a stream into a channel, in this order:
 *   1. KMX_Init()
 *   2. KMX_SetStatus(ch, KMX_STATUS_PLAYING)
 *   3. for each block: KMX_WritePCM(ch, ...), then KMX_GetStatus(ch); a
 *      status of KMX_STATUS_STOPPING or KMX_STATUS_IDLE means another
 *      process stopped the channel: end the stream early (step 4 on)
 *   4. KMX_SetStatus(ch, KMX_STATUS_STOPPING): the resampler's held-back
 *      samples are appended; the service plays out the channel, stores
 *      KMX_STATUS_IDLE and posts the channel's stoppedSem
 *   5. KMX_WaitStatus(ch, KMX_STATUS_IDLE): the mixer has taken the last
 *      samples, which have not been heard yet: the device still plays them
 *      for up to about three frames of 1024 samples (some 280 ms at 11025
 *      Hz with the PC stand-in's two-frame device; on the board as long as
 *      MI_AO's own buffer holds). Wait that long before, say, powering the
 *      amplifier down.
 *   6. KMX_SetStatus(ch, KMX_STATUS_IDLE)
 *   7. KMX_Uninit()
 * When a write fails, store KMX_STATUS_IDLE and call KMX_Uninit: nothing
 * will play what is left. Stopping a channel from another process:
 * KMX_GetStatus; unless it is KMX_STATUS_IDLE, steps 4 to 6; no KMX_Init is
 * needed for these. Setting the volume: KMX_Init, KMX_SetVolume, KMX_Uninit.
 * examples/tone.c and examples/tone.py (Python over ctypes) are whole
 * clients.
 *
 * No call waits forever for a service that is not there: the area not being
 * initialised fails at once; a wait sees the mixer's passes (it posts every
 * channel's spaceSem after each, at least once a second, also while nothing
 * plays and while a channel is paused) and gives up with -1 after 3 s
 * without one; the channel's lock is waited for 3 s at most.
 *
 * Threads: calls for different channels may run in different threads at
 * once, and so may calls for one channel (a write and a status change from
 * another thread, for example: a stop does not wait behind a write that
 * waits for room); two threads writing into one channel take turns, one
 * whole call at a time. KMX_Init and KMX_Uninit must not run while another
 * call of the same process does. Any number of processes may be clients at
 * once, but one stream per channel at a time: two writers into one channel
 * mix their samples into one garbled stream, and nothing in libKMX stops a
 * second writer (KMXTool's playwav keeps off a channel whose stream is under
 * way; a client of its own picks a channel nobody else uses, or looks at
 * KMX_GetStatus first).
 *
 * Signals: no libKMX call may be made from a signal handler. A signal does
 * not end a waiting KMX_WritePCM: its handler runs and the wait goes on, and
 * on a paused channel it goes on until another process resumes or stops the
 * channel. (A Python client's Ctrl-C on a paused channel therefore waits for
 * that: Python runs its handler only once the call has returned.) To end a
 * stream on a signal, store KMX_STATUS_STOPPING from another thread: a thread
 * that waits for the signal with sigwait (C), or the main thread while the
 * writes run in a worker thread (Python). That store releases a waiting
 * write at once (the mixer takes the samples of a stopping channel, paused
 * or full), the writer sees KMX_STATUS_STOPPING after its write and ends its
 * stream with steps 4 to 7. examples/tone.c and examples/tone.py do this.
 */
#ifndef KMX_H
#define KMX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sample-width codes of KMX_WritePCM: the one definition of each. */
#define KMX_FORMAT_S16 0 /* 16-bit signed */
#define KMX_FORMAT_S32 1 /* 32-bit signed */
#define KMX_FORMAT_S24 2 /* any other width: taken as packed 24-bit signed */
#define KMX_FORMAT_U8 3  /* 8-bit unsigned */

/* What KMX_WritePCM converts: 1 to KMX_MAX_CHANNELS channels at
 * KMX_MIN_RATE to KMX_MAX_RATE Hz. */
#define KMX_MIN_RATE 8000
#define KMX_MAX_RATE 192000
#define KMX_MAX_CHANNELS 8

/*
 * A channel's status, the byte that KMX_GetStatus returns and KMX_SetStatus
 * and KMX_WaitStatus take: the one definition of each value.
 */
#define KMX_STATUS_IDLE 0     /* nothing under way; samples in it still play */
#define KMX_STATUS_PAUSED 1   /* the mixer keeps a frame or more; less is played */
#define KMX_STATUS_PLAYING 2  /* a stream is being written */
#define KMX_STATUS_STOPPING 3 /* play out what is buffered, then the mixer stores IDLE */

/*
 * Maps the shared audio area that KMXService created and checks that the
 * service has initialised it; libKMX never creates the area, so without a
 * service it fails ("no KMXService runs"). A mapping of an area that has
 * been torn down since is replaced, so that a service started later is
 * found: a client may call it again until it succeeds. Returns 0, or -1
 * when the area cannot be mapped or is not initialised. Does not block.
 */
int32_t KMX_Init(void);

/*
 * Drops this process's conversion state of every channel (without playing
 * what a resampler still holds back: end a stream with
 * KMX_SetStatus(ch, KMX_STATUS_STOPPING) for that) and unmaps the area. Always returns 0. Does not block.
 */
int32_t KMX_Uninit(void);

/*
 * Converts `size` bytes at `data` and appends them to `channel`.
 *
 * The bytes are interleaved little-endian PCM as a WAV file stores it:
 * `nChannels` (1 to KMX_MAX_CHANNELS) channels, `formatCode` one of
 * KMX_FORMAT_*, at `sampleRate` Hz (KMX_MIN_RATE to KMX_MAX_RATE). They are converted to the area's format
 * (signed 16-bit, the header's sampleRate and nChannels) with libswresample;
 * more channels than the area's are downmixed with every channel counted.
 * 16-bit data already in the area's format is copied bit for bit.
 *
 * Successive calls for one channel are one stream: the resampler's state is
 * kept, and a block need not end on a frame boundary (the partial frame is
 * completed by the next call), so the output is what one long block would
 * have given. A call with another format, channel count or rate starts a new
 * stream; what the old one still held back is appended first. The last few
 * milliseconds of a stream are held back by the resampler until
 * KMX_SetStatus(channel, KMX_STATUS_STOPPING) appends them.
 *
 * Blocks while the channel's buffer is full (2048 samples, 186 ms at 11025
 * Hz), so that the caller is paced by playback; a paused channel keeps it
 * waiting until it is resumed or stopped, also through signals (see
 * "Signals" above).
 *
 * Returns 0 once every sample is in the channel. Returns -1 at once, writing
 * nothing, for a channel outside 0 to 3, a null `data`, a negative `size`, a
 * channel count, code or rate out of range, or an area that is not
 * initialised. Returns -1 after 3 s when the mixer makes no pass while the
 * buffer is full (the samples appended until then stay); further calls of
 * this process then give up at once until the mixer is seen again. A `size`
 * of 0 does nothing and returns 0. Blocks of any size are taken; a WAV
 * player hands 1 to 2048 bytes.
 */
int32_t KMX_WritePCM(int32_t channel, int32_t nChannels, int32_t formatCode, int32_t sampleRate,
                     const void *data, int32_t size);

/*
 * Returns the channel's status byte (one of KMX_STATUS_*; another process
 * may have stored any value), or -1 for a channel outside 0 to 3 or an area
 * that is not initialised. Needs no KMX_Init: maps the area when this
 * process has not. Does not block.
 */
int32_t KMX_GetStatus(int32_t channel);

/*
 * Stores `status` (one of KMX_STATUS_*) in the channel as one byte, without
 * the lock, and posts the header's wakeSem so that an idle mixer acts on it
 * at once.
 * PAUSED leaves a channel that reads STOPPING as it is, so that the stop
 * under way ends; PLAYING is stored as given, since it also starts a
 * stream, and posts the channel's spaceSem too, as a resume does.
 *
 * Storing STOPPING in a channel that this process has written to first
 * appends what the resampler still holds back (a few milliseconds), so that
 * the stream plays to its end; the stream is over afterwards. That append
 * may wait for room like KMX_WritePCM. Storing IDLE drops this
 * process's stream state of the channel.
 *
 * Returns 0; -1 for a channel or status out of range or an area that is not
 * initialised (nothing stored), and -1 when the held-back samples could not
 * be appended (the status is stored all the same). Needs no KMX_Init.
 */
int32_t KMX_SetStatus(int32_t channel, int32_t status);

/*
 * Blocks until the channel's status reads `status` (one of KMX_STATUS_*)
 * and returns 0. It waits on the channel's stoppedSem in short timed waits
 * and reads the status after each, so several processes waiting for the
 * same stop all return, and a post left over from an earlier stop does not
 * end the wait early. Waiting for IDLE also returns 0 once a channel that it saw
 * STOPPING reads anything but STOPPING: the stop has ended, even when a
 * controller stored another status (a resume) before this waiter looked.
 * Returns -1 for a channel or status out of range, an area that is
 * not initialised or torn down while waiting, or when the mixer makes no
 * pass for 3 s. Needs no KMX_Init.
 */
int32_t KMX_WaitStatus(int32_t channel, int32_t status);

/*
 * Sets the playback volume of the audio output: `volume` 0 to 100, linear in
 * decibels from -60 dB (silence) at 0 to 0 dB (the mix as it is) at 100,
 * 0.6 dB a step, rounded to whole dB, set with MI_AO_SetVolume(0, 0, dB, 0).
 * A volume outside 0 to 100 is clamped to it, with a warning line. Returns
 * 0, or -1 when the audio output refuses the gain. Does not block.
 */
int32_t KMX_SetVolume(int32_t volume);

#ifdef __cplusplus
}
#endif

#endif /* KMX_H */
