// The mixer thread's body: pass after pass, up to 1024 samples of each channel
// added into one frame and handed to the audio output.
#pragma once

#include "audio_output.h"
#include "channel_protocol.h"

#include <atomic>
#include <cstdint>

// What the mixer remembers of one channel between passes; none of it lives
// in the shared area.
struct ChannelWatch {
    int number;            // the channel's position in the area, 0 to 3
    LockWatch lock;        // the visits in a row that could not take lockSem
    bool oversizeReported; // the nSamples-above-2048 warning has been printed
    bool gaveLastPass;     // the previous pass took samples from it
    int heldFor;           // samples sent while it was held back, since it last gave
    int64_t mendLineNs = 0; // CLOCK_MONOTONIC time of the last line about a mended semaphore
};

// A channel whose samples start while other channels make a longer frame is
// held back instead of giving a few samples and then the rest of the frame
// as silence (a hole in its stream): until it holds as much as the frame, for
// at most this many samples of output (one full frame, 93 ms at 11025 Hz).
// Then it plays what it has, late rather than never. A channel that played in
// the last pass, or is Stopping or Paused, is never held back.
inline constexpr int kHoldBackSamples = kFrameSamples;

// Before a pass the mixer may wait on wakeSem, for at most
// kShortStreamWaitNs, for a writer whose stream the pass would otherwise
// break: one that played in the last pass but now holds fewer samples than
// another channel offers (Splits: a hole inside its stream), or, when no
// channel played in the last pass, one that holds less than a frame
// (Starts: its first frames would be as short as its writer's appends,
// racing the writer until the device has filled, and the next stream to
// join would split it). A Splits wait lasts only while the device still has
// kQueueMarginNs more than the wait queued, so that it never runs dry for it.
// Stopping and Paused channels are never waited for.
inline constexpr int64_t kShortStreamWaitNs = 46000000; // half a frame at 11025 Hz
inline constexpr int64_t kQueueMarginNs = 20000000;

enum class ShortStream { None, Splits, Starts };
ShortStream FindShortStream(AudioArea &area, const ChannelWatch *watches);

// How one visit waits for a channel's lockSem before it skips the channel.
inline constexpr int32_t kLockWaitMs = 5;

// 1 when channel's nSamples is not 0 and its status is not Paused (read
// without the lock), otherwise 0.
int IsChannelActive(ChannelRecord &channel);

// Takes up to `max` samples (at most kFrameSamples) from the front of the
// channel into mix[0..], a quarter of each when `attenuate` is set, moves the
// rest to the front, ends a stop that has run empty and posts spaceSem.
// Returns the number taken. A lock that cannot be had within kLockWaitMs
// skips the channel for this pass (0 taken, spaceSem still posted).
int MixChannel(ChannelRecord &channel, int16_t *mix, int max, bool attenuate, ChannelWatch &watch);

// Waits on wakeSem until one second of wall-clock time from now. Returns
// ETIMEDOUT when the second ran out, otherwise the wait's result (0 after a
// post, -1 on another failure).
int WaitForWake(AudioArea &area);

// One pass: clears the 1024-sample `mix`, decides ducking from channel 0 and
// mixes channels 3, 2, 0 and 1, holding back a channel whose stream starts
// short (kHoldBackSamples). Returns the frame length n (0 to 1024).
int MixPass(AudioArea &area, int16_t *mix, ChannelWatch *watches);

// Runs passes over `area` while `running` is set, sending each frame to
// `output`, and switches the output off after an idle second; returns 0.
int MixerLoop(AudioArea &area, AudioOutput &output, const std::atomic<bool> &running);
