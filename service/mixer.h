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
    bool gaveLastPass;     // the previous pass took samples from it: its stream goes on
    int lastTaken;         // how many the previous pass took
    int64_t mendLineNs = 0; // CLOCK_MONOTONIC time of the last line about a mended semaphore
};

// The pass rule, so that no stream whose writer keeps ahead of the device
// gets a hole (silence inside it, where a shorter share of a longer frame
// would put it):
//   - A pass is as long as the shortest stream that holds samples and is not
//     Stopping or Paused (at most 1024); the others give that much and keep
//     the rest, so a stream that starts joins within it.
//   - Before a pass, the mixer waits for the next append of a stream that
//     played in the last pass but holds nothing now, while another channel
//     holds samples: as long as the stream's last share lasts (plus
//     kStreamPaceSlackNs), or half of what the device holds if that is
//     longer, but never until the device holds kQueueMarginNs or less.
//   - A pass never leaves the device with kQueueMarginNs or less queued when
//     a longer stream could fill it; one that finds only Stopping and Paused
//     samples is as long as the longest of them.
// A stream still empty after the wait is left out of that pass: its writer
// fell behind, and it plays again, late, as soon as it has samples.
inline constexpr int64_t kQueueMarginNs = 10000000;
inline constexpr int64_t kStreamPaceSlackNs = 10000000;
// The most one such wait lasts, whatever the device holds: two frames.
inline constexpr int64_t kLongestStreamWaitNs = 186000000;

// True when a stream that played in the last pass (not Stopping or Paused)
// holds nothing while another channel holds samples: the pass would leave a
// hole in it. Counts and statuses are read without the locks.
bool FindEmptyStream(AudioArea &area, const ChannelWatch *watches);

// 1 when channel's nSamples is not 0 and its status is not Paused (read
// without the lock), otherwise 0.
int IsChannelActive(ChannelRecord &channel);

// One visit (VisitChannel): takes up to `max` samples (at most
// kFrameSamples) from the front of the channel into mix[0..], a quarter of
// each when `attenuate` is set, moves the rest to the front, ends a stop
// that has run empty and posts spaceSem; then prints the lines of what it
// mended, found or took over. Returns the number taken. A lock that cannot
// be had within kLockWaitMs skips the channel for this pass (0 taken,
// spaceSem still posted).
int MixChannel(ChannelRecord &channel, int16_t *mix, int max, bool attenuate, ChannelWatch &watch);

// Waits on wakeSem until one second of wall-clock time from now. Returns
// ETIMEDOUT when the second ran out, otherwise the wait's result (0 after a
// post, -1 on another failure).
int WaitForWake(AudioArea &area);

// One pass: clears the 1024-sample `mix`, decides ducking from channel 0 and
// mixes channels 3, 2, 0 and 1, each up to the length the pass rule gives,
// but at least `leastLength` (what keeps the device above kQueueMarginNs)
// where a stream holds that many. Returns the frame length n (0 to 1024).
int MixPass(AudioArea &area, int16_t *mix, ChannelWatch *watches, int leastLength = 0);

// Runs passes over `area` while `running` is set, sending each frame to
// `output`, and switches the output off after an idle second; returns 0.
int MixerLoop(AudioArea &area, AudioOutput &output, const std::atomic<bool> &running);
