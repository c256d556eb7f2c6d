// The end of a channel's stream through libKMX: Stopping, the wait until the
// service has played it out, and Idle.
#pragma once

// What a refused store of Stopping means to the caller.
enum class WhenStopRefused {
    GiveUp,     // the channel cannot be reached: nothing more is asked
    WaitAnyway, // libKMX stores Stopping even when the stream's tail was not taken
};

// Stores Stopping, waits until the channel is idle and stores Idle even when
// the wait gave up (no service drains the channel), so that the channel is
// not left Stopping. True when every libKMX call succeeded.
bool PlayOutChannel(int channel, WhenStopRefused whenRefused);
