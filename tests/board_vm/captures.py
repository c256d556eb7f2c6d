"""The inputs of e2e.sh and the comparison of what the service played on the
host and in the guest.

The inputs are 16-bit mono at 11025 Hz, the area's own format, so that
libKMX copies them without converting (a float resampler may round a sample
differently on ARM). No sample of them, nor of any mix of them at any volume
the script sets, is 0, so that the played capture's underrun gaps can be told
from the sound.

Which pass of the mixer takes which samples of the ducked pair is up to
timing (a device that starts empty takes three passes at once, faster than
a writer refills), so the pair is made to be taken apart again: channel 0
plays multiples of 256, channel 2 multiples of 4 below 256, so every mixed
sample tells which channels it holds and whether channel 2 was ducked
(a quarter: 32 to 63) or not (128 to 252). Each channel's samples must come
out whole and in order, and ducked exactly while channel 0 plays. The paused
file must come out bit for bit (a pause holds samples back, it does not
move or drop them). Where the stop cuts is up to timing, so after it both
runs must hold a start of the stopped file and agree where they overlap.
The played capture (after the volume) must be the wav sink's capture through
one and the same gain function on both, once its silent gaps are left out,
before and after setvol; the one pass that may be sent on either side of
setvol is left out of that.
"""

import array
import wave
from dataclasses import dataclass
from pathlib import Path

RATE = 11025
PASS_SAMPLES = 1024   # the most the mixer takes from a channel in one pass

# name: (samples, period of the triangle, lowest value, highest, step)
INPUTS = {
    "duck0": (6615, 50, 2048, 6144, 256),   # 0.6 s on channel 0
    "duck2": (RATE, 73, 128, 252, 4),       # 1.0 s on channel 2, ducked while channel 0 plays
    "pause": (3 * RATE, 37, 2000, 6000, 1),  # 3 s, paused and resumed
    "stop": (6 * RATE, 91, 2000, 6000, 1),   # 6 s, stopped early
}


def triangle(count, period, low, high, step):
    half = period // 2
    values = array.array("h")
    for i in range(count):
        phase = i % period
        rising = phase if phase <= half else period - phase
        values.append(low + (high - low) * rising // half // step * step)
    return values


def write_inputs(folder):
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    paths = []
    for name, shape in INPUTS.items():
        path = folder / f"{name}.wav"
        with wave.open(str(path), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(triangle(*shape).tobytes())
        paths.append(path)
    return paths


def read_wav(path):
    """(rate, channels, samples) of a 16-bit WAV."""
    with wave.open(str(path), "rb") as w:
        if w.getsampwidth() != 2:
            raise ValueError(f"{path} is not 16-bit")
        samples = array.array("h")
        samples.frombytes(w.readframes(w.getnframes()))
        return w.getframerate(), w.getnchannels(), samples


@dataclass
class Run:
    """One run's wav sink capture taken apart."""
    pair_length: int = 0       # samples of the ducked pair
    ducked: int = 0            # channel 2's samples at a quarter
    ducked_alone: int = 0      # ... in a pass where channel 0 ran out
    full_beside: int = 0       # channel 2 at full level beside channel 0
    tail: array.array = None   # what came after the paused file


def split_pair(report, who, samples, n0, n2):
    """Takes the ducked pair apart; returns (channel 0, channel 2, Run)."""
    ch0, ch2 = array.array("h"), array.array("h")
    run = Run()
    i = 0
    while len(ch0) < n0 or len(ch2) < n2:
        if i >= len(samples):
            report.check(False, f"{who}: the capture ends inside the ducked pair")
            break
        value = samples[i]
        i += 1
        high, low = value & ~255, value & 255
        if value > 0 and high:
            ch0.append(high)
        if value > 0 and low == 0 and high:
            continue
        if value > 0 and 32 <= low < 64:
            ch2.append(4 * low)
            run.ducked += 1
            run.ducked_alone += 0 if high else 1
        elif value > 0 and low >= 128 and low % 4 == 0:
            ch2.append(low)
            run.full_beside += 1 if high else 0
        else:
            report.check(False, f"{who}: sample {i - 1} of the ducked pair reads {value}, "
                                "which no mix of the two channels gives")
            break
    run.pair_length = i
    return ch0, ch2, run


def take_apart(report, who, samples, data):
    ch0, ch2, run = split_pair(report, who, samples, len(data["duck0"]), len(data["duck2"]))
    report.check(ch0 == data["duck0"], f"{who}: channel 0 of the ducked pair did not come out whole and in order")
    report.check(ch2 == data["duck2"], f"{who}: channel 2 of the ducked pair did not come out whole and in order")
    report.check(run.ducked > 0, f"{who}: channel 2 was never ducked")
    # Full level beside channel 0 happens only when channel 0 was empty as a
    # pass began and its writer appended before the pass reached it: one
    # pass at a time, not more.
    report.check(run.full_beside <= PASS_SAMPLES,
                 f"{who}: channel 2 played at full level beside channel 0 for {run.full_beside} samples")
    start, end = run.pair_length, run.pair_length + len(data["pause"])
    report.check(samples[start:end] == data["pause"], f"{who}: the paused file did not come out bit for bit")
    run.tail = samples[end:]
    report.check(len(run.tail) > 0, f"{who}: nothing of the stopped file was played")
    report.check(run.tail == data["stop"][:len(run.tail)],
                 f"{who}: what was played before the stop is not the start of the stopped file")
    return run


def gain_map(report, who, sink, played, segments):
    """The played value of each sink value, per volume segment."""
    maps = [{} for _ in segments]
    if not report.check(len(played) == len(sink),
                        f"{who}: the played capture holds {len(played)} sounding samples, "
                        f"the wav sink {len(sink)}"):
        return maps
    for index, (first, last) in enumerate(segments):
        for given, heard in zip(sink[first:last], played[first:last]):
            if maps[index].setdefault(given, heard) != heard:
                report.check(False, f"{who}: the device played {given} as {maps[index][given]} "
                                    f"and as {heard} at the same volume")
                break
    return maps


def compare(report, host_dir, guest_dir, inputs):
    """Checks both runs' captures and the guest's against the host's; returns
    lines for the log."""
    data = {Path(p).stem: read_wav(p)[2] for p in inputs}
    captured = {}
    for who, folder in (("host", host_dir), ("guest", guest_dir)):
        for name in ("sink.wav", "played.wav"):
            path = Path(folder) / name
            if report.check(path.exists(), f"the {who} left no {name}"):
                captured[who, name] = read_wav(path)
    if len(captured) < 4:
        return ["captures missing: nothing compared"]
    formats = {key: capture[:2] for key, capture in captured.items()}
    report.check(len(set(formats.values())) == 1, f"the captures' formats differ: {formats}")
    runs, maps = {}, {}
    for who in ("host", "guest"):
        sink = captured[who, "sink.wav"][2]
        runs[who] = take_apart(report, who, sink, data)
        played = array.array("h", (s for s in captured[who, "played.wav"][2] if s != 0))
        # The paused file's last pass may reach the device after setvol: the
        # tool returns once the mixer has emptied the channel, and the
        # mixer's send of those samples can come later. That pass is left
        # out of both volumes.
        volume_change = runs[who].pair_length + len(data["pause"])
        maps[who] = gain_map(report, who, sink, played, [(0, volume_change - PASS_SAMPLES),
                                                         (volume_change, len(sink))])
    host, guest = runs["host"], runs["guest"]
    overlap = min(len(host.tail), len(guest.tail))
    report.check(host.tail[:overlap] == guest.tail[:overlap],
                 "the guest played something else than the host before the stop")
    for index, volume in enumerate(("the first volume", "after setvol")):
        shared = maps["host"][index].keys() & maps["guest"][index].keys()
        differ = [v for v in shared if maps["host"][index][v] != maps["guest"][index][v]]
        report.check(not differ and shared, f"played at {volume}: the guest's device turns "
                                            f"{len(differ)} of {len(shared)} sample values into other "
                                            "values than the host's")
    lines = []
    for who, run in runs.items():
        lines.append(f"{who}: ducked pair in {run.pair_length} samples, channel 2 ducked for {run.ducked} "
                     f"({run.ducked_alone} of them after channel 0 ran out within a pass), at full level "
                     f"beside channel 0 for {run.full_beside}; paused file whole; "
                     f"{len(run.tail)} samples of the stopped file")
    lines.append(f"both channels of the pair, the paused file and the stopped file's first {overlap} samples "
                 f"equal on host and guest; the device's gain equal on "
                 f"{sum(len(maps['host'][i].keys() & maps['guest'][i].keys()) for i in range(2))} sample values")
    return lines
