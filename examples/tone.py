#!/usr/bin/env python3
"""A client of KMXService in Python: plays a sine tone into one channel
through libKMX, over ctypes.

    tone.py [CHANNEL [SECONDS [HZ]]]     defaults: channel 0, 1 s, 440 Hz

Needs libKMX.so where the loader finds it (its installed place, or
LD_LIBRARY_PATH), or its path in KMX_LIBRARY. It follows the play sequence
that kmx.h describes, and exits 0 once the service has played the whole
tone, 1 when a call failed, 2 for bad arguments, 130 or 143 when SIGINT or
SIGTERM ended the tone early (the channel is left idle all the same).
"""
import array
import ctypes
import math
import os
import signal
import sys
import threading

# kmx.h's macros, which ctypes cannot see: keep them as kmx.h defines them.
KMX_FORMAT_S16 = 0
KMX_FORMAT_S32 = 1
KMX_FORMAT_S24 = 2
KMX_FORMAT_U8 = 3
KMX_STATUS_IDLE = 0
KMX_STATUS_PAUSED = 1
KMX_STATUS_PLAYING = 2
KMX_STATUS_STOPPING = 3

RATE = 44100  # libKMX converts to the service's rate
BLOCK_FRAMES = 1024


def load_library():
    kmx = ctypes.CDLL(os.environ.get("KMX_LIBRARY", "libKMX.so"))
    i32 = ctypes.c_int32
    for name, args in (("KMX_Init", []), ("KMX_Uninit", []),
                       ("KMX_WritePCM", [i32, i32, i32, i32, ctypes.c_void_p, i32]),
                       ("KMX_GetStatus", [i32]), ("KMX_SetStatus", [i32, i32]),
                       ("KMX_WaitStatus", [i32, i32]), ("KMX_SetVolume", [i32])):
        function = getattr(kmx, name)
        function.argtypes = args
        function.restype = i32
    return kmx


def fail(call):
    # libKMX has said why on stderr already.
    print(f"tone.py: {call} failed", file=sys.stderr)
    return 1


class Interrupted(Exception):
    pass


def on_terminate(signo, frame):
    raise Interrupted(signo)


def write_tone(kmx, channel, frames, hz, outcome):
    """The writes, in a thread of their own: Python runs a signal handler only
    in the main thread and only between calls, and a write waits as long as
    the channel is paused or full."""
    step = 2.0 * math.pi * hz / RATE
    done = 0
    while done < frames:
        n = min(BLOCK_FRAMES, frames - done)
        block = array.array("h", (int(round(16384.0 * math.sin(step * (done + i)))) for i in range(n)))
        if sys.byteorder != "little":
            block.byteswap()  # the bytes are little-endian, as a WAV file holds them
        data = block.tobytes()
        if kmx.KMX_WritePCM(channel, 1, KMX_FORMAT_S16, RATE, data, len(data)) != 0:
            outcome["failed"] = "KMX_WritePCM"
            return
        done += n
        # Another process may stop the channel (KMXTool stop), or a signal did.
        if kmx.KMX_GetStatus(channel) in (KMX_STATUS_STOPPING, KMX_STATUS_IDLE):
            break
    outcome["done"] = done


def main(argv):
    try:
        channel = int(argv[1]) if len(argv) > 1 else 0
        seconds = float(argv[2]) if len(argv) > 2 else 1.0
        hz = float(argv[3]) if len(argv) > 3 else 440.0
    except ValueError:
        channel = -1
    if not (0 <= channel <= 3) or not (0 < seconds <= 60) or not (0 < hz < RATE / 2):
        print("usage: tone.py [CHANNEL(0-3) [SECONDS(up to 60) [HZ]]]", file=sys.stderr)
        return 2

    kmx = load_library()
    if kmx.KMX_Init() != 0:
        return fail("KMX_Init")
    if kmx.KMX_SetStatus(channel, KMX_STATUS_PLAYING) != 0:
        kmx.KMX_Uninit()
        return fail("KMX_SetStatus(Playing)")

    signal.signal(signal.SIGTERM, on_terminate)
    outcome = {"done": 0, "failed": None}
    writer = threading.Thread(target=write_tone, args=(kmx, channel, int(seconds * RATE), hz, outcome))
    writer.start()
    ended_by = 0
    while writer.is_alive():
        try:
            writer.join(0.1)
        except (KeyboardInterrupt, Interrupted) as signalled:
            # Stopping releases a write that waits, on a paused channel too;
            # the writer then sees it and ends.
            ended_by = signalled.args[0] if isinstance(signalled, Interrupted) else signal.SIGINT
            kmx.KMX_SetStatus(channel, KMX_STATUS_STOPPING)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the end sequence below runs to its end

    if outcome["failed"]:
        kmx.KMX_SetStatus(channel, KMX_STATUS_IDLE)
        kmx.KMX_Uninit()
        return fail(outcome["failed"])
    # The end: the service plays out what the channel holds, then stores Idle.
    result = 0
    if kmx.KMX_SetStatus(channel, KMX_STATUS_STOPPING) != 0:
        result = fail("KMX_SetStatus(Stopping)")
    if kmx.KMX_WaitStatus(channel, KMX_STATUS_IDLE) != 0:
        result = fail("KMX_WaitStatus(Idle)")
    if kmx.KMX_SetStatus(channel, KMX_STATUS_IDLE) != 0:
        result = fail("KMX_SetStatus(Idle)")
    kmx.KMX_Uninit()
    if result != 0:
        return result
    played = outcome["done"] / RATE
    if ended_by:
        print(f"tone.py: ended by signal {int(ended_by)} after {played:.2f} s")
        return 128 + int(ended_by)
    print(f"tone.py: played {played:.2f} s of {hz:.0f} Hz into channel {channel}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
