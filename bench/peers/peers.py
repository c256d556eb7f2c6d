#!/usr/bin/python3
"""The four-stream job on KMX, PipeWire and PulseAudio, side by side, and
their start and stop latencies.

Four WAV files (44.1 kHz stereo 16-bit), each with its own steady pilot tone,
are played at once into one 11025 Hz mono output that plays in real time.
Each server is started here with private runtime, config and state
directories in a temporary folder; clients reach it over a Unix socket only.
The output is captured and every stream's pilot tone is followed in 5 ms
windows: a window where it is missing is a dropout, a jump of its phase
between two windows where it is present is a slip.

Latencies: each server plays into the paced ALSA device of tests/e2e/alsa,
which notes the CLOCK_MONOTONIC time of the first and the last loud sample of
every sound it plays; a client is fed on its standard input, and the time of
the first write of samples, or of the stop, is taken against those notes.

Run through bench/peers/run, which gives it a private /dev/shm.
"""

import argparse
import cmath
import math
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

RATE = 11025
PILOTS = (3000, 3400, 3800, 4200)     # Hz, one per stream, channels 0 to 3
PILOT_DBFS = -26.0
WINDOW = 55                            # samples: 5 ms at 11025 Hz
PERIOD = 441                           # every pilot repeats exactly after 441 samples
PRESENT = 0.1                          # of the stream's median level: below it, a dropout
STEADY = 4                             # windows in a row that make a stream's start and end
SLIP_RAD = 0.35                        # phase jump between two present windows: a slip


# ---------------------------------------------------------------- files

def make_files(work, seconds):
    files = []
    for i, f in enumerate(PILOTS):
        path = os.path.join(work, f"pilot{i}.wav")
        subprocess.run(["sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", path,
                        "synth", str(seconds), "sine", str(f), "vol", f"{PILOT_DBFS}dB"], check=True)
        files.append(path)
    passband = os.path.join(work, "passband.wav")
    subprocess.run(["sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", passband,
                    "synth", "1.5", "sine", "1000", "vol", "-6dB", ":",
                    "synth", "1.5", "sine", "5000", "vol", "-6dB"], check=True)
    return files, passband


def read_wav(path):
    """Samples of a mono 16-bit WAV; tolerates sizes that were never rewritten."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        return []
    pos = 12
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        size = struct.unpack_from("<I", data, pos + 4)[0]
        if cid == b"data":
            body = data[pos + 8:]
            if size < len(body):
                body = body[:size]
            body = body[:len(body) // 2 * 2]
            return list(struct.unpack(f"<{len(body) // 2}h", body))
        pos += 8 + size + (size & 1)
    return []


# ---------------------------------------------------------------- analysis

def tone_windows(samples, freq, window=WINDOW):
    """Complex amplitude of freq in consecutive windows, phase taken
    against the absolute sample index, so that it stays put while the tone
    runs without a break."""
    w = 2 * math.pi * freq / RATE
    cos_t = [math.cos(w * n) for n in range(PERIOD)]
    sin_t = [math.sin(w * n) for n in range(PERIOD)]
    out = []
    for start in range(0, len(samples) - window + 1, window):
        c = s = 0.0
        k = start % PERIOD
        for x in samples[start:start + window]:
            c += x * cos_t[k]
            s += x * sin_t[k]
            k += 1
            if k == PERIOD:
                k = 0
        out.append(complex(c, -s) * 2 / window)
    return out


def follow_stream(samples, freq):
    """Length, dropouts and slips of the stream whose pilot is freq."""
    z = tone_windows(samples, freq)
    mags = [abs(v) for v in z]
    expected = 32768 * 10 ** (PILOT_DBFS / 20)
    on = [m for m in mags if m > 0.05 * expected]
    if not on:
        return {"length": 0.0, "dropouts": 0, "slips": 0, "holes_ms": [], "slip_at": [], "start": 0.0}
    level = statistics.median(on)
    present = [m >= PRESENT * level for m in mags]
    # From the first to the last run of STEADY windows that hold the tone: a
    # lone window is the splash of another tone that starts or stops.
    runs, run = [], 0
    for i, p in enumerate(present):
        run = run + 1 if p else 0
        if run >= STEADY:
            runs.append(i)
    if not runs:
        return {"length": 0.0, "dropouts": 0, "slips": 0, "holes_ms": [], "slip_at": [], "start": 0.0}
    first, last = runs[0] + 1 - STEADY, runs[-1]
    dropouts, slips, holes, slip_at = 0, 0, [], []
    i = first + 1
    while i <= last:
        if not present[i]:
            j = i
            while j <= last and not present[j]:
                j += 1
            dropouts += 1
            holes.append(((j - i) * WINDOW * 1000 / RATE, i * WINDOW / RATE))
            i = j + 1
            continue
        # The first and last windows hold a resampler's ramp: their phase is
        # not the stream's. A slip moves every later window against every
        # earlier one; another tone starting inside a window spills into that
        # window alone, so the windows on either side of it still agree.
        if first + 1 < i < last and present[i - 1] and present[i - 2]:
            jump = cmath.phase(z[i] / z[i - 1])
            if abs(jump) > SLIP_RAD and abs(cmath.phase(z[i + 1] / z[i - 2])) > SLIP_RAD:
                slips += 1
                slip_at.append(round(i * WINDOW / RATE, 3))
                i += 2  # the window after it holds the same slip
                continue
        i += 1
    return {"length": (last - first + 1) * WINDOW / RATE, "dropouts": dropouts, "slips": slips,
            "holes_ms": holes, "slip_at": slip_at, "start": first * WINDOW / RATE}


def passband_db(samples):
    """Level of the 5 kHz part against the 1 kHz part, in dB."""
    n = 441  # 40 ms: whole cycles of both tones
    def levels(freq):
        w = 2 * math.pi * freq / RATE
        res = []
        for start in range(0, len(samples) - n + 1, n):
            c = sum(x * math.cos(w * (start + k)) for k, x in enumerate(samples[start:start + n]))
            s = sum(x * math.sin(w * (start + k)) for k, x in enumerate(samples[start:start + n]))
            res.append(math.hypot(c, s) * 2 / n)
        return res
    a1, a5 = levels(1000), levels(5000)
    def steady(a):
        top = max(a) if a else 0
        inner = [v for v in a if v > 0.5 * top]
        inner = inner[3:-3] if len(inner) > 8 else inner
        return statistics.median(inner) if inner else 0
    l1, l5 = steady(a1), steady(a5)
    if l1 <= 0 or l5 <= 0:
        return float("nan")
    return 20 * math.log10(l5 / l1)


# ---------------------------------------------------------------- processes

def task_cpu_ns(pid):
    """CPU time of every thread of pid so far, in ns."""
    total = 0
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    total += int(f.read().split()[0])
            except OSError:
                pass
    except OSError:
        pass
    return total


def peak_rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Peer:
    name = "?"

    def __init__(self, work, build):
        self.dir = tempfile.mkdtemp(prefix=self.name.split()[0].lower() + "-", dir=work)
        self.build = build
        self.env = dict(os.environ)
        for d in ("run", "config", "state", "data", "home"):
            os.makedirs(os.path.join(self.dir, d), mode=0o700)
        self.env.update({
            "XDG_RUNTIME_DIR": self.path("run"), "XDG_CONFIG_HOME": self.path("config"),
            "XDG_STATE_HOME": self.path("state"), "XDG_DATA_HOME": self.path("data"),
            "HOME": self.path("home"),
        })
        for k in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER",
                  "PIPEWIRE_REMOTE", "MI_AO_SINK", "MI_AO_PLAYED", "MI_AO_SPEED"):
            self.env.pop(k, None)
        self.paced = False  # play into the paced ALSA device (latency) instead of a null sink
        self.servers = []   # Popen of the processes counted as the server
        self.helpers = []   # started here, not counted
        self.capture = None

    def path(self, *p):
        return os.path.join(self.dir, *p)

    def use_paced_device(self):
        """Plays into the paced ALSA device of tests/e2e/alsa, which notes when
        each sound starts and ends there (KMX_PACED_EVENTS)."""
        self.paced = True
        self.env["ALSA_CONFIG_PATH"] = os.path.join(self.build, "tests", "e2e", "alsa", "asound.conf")
        self.env["KMX_PACED_EVENTS"] = self.path("events.txt")

    def stop_client(self, proc, channel=1):
        proc.send_signal(signal.SIGTERM)

    def spawn(self, argv, log, **kw):
        return subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=open(self.path(log), "w"), stderr=subprocess.STDOUT, **kw)

    def server_cpu_ns(self):
        return sum(task_cpu_ns(p.pid) for p in self.servers)

    def server_rss_kb(self):
        return sum(peak_rss_kb(p.pid) for p in self.servers)

    def alive(self):
        return all(p.poll() is None for p in self.servers + self.helpers)

    def stop(self):
        for p in [self.capture] + self.helpers[::-1] + self.servers[::-1]:
            if p is not None and p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()

    def stop_capture(self):
        if self.capture is not None and self.capture.poll() is None:
            self.capture.send_signal(signal.SIGINT)
            try:
                self.capture.wait(5)
            except subprocess.TimeoutExpired:
                self.capture.kill()
                self.capture.wait()
        self.capture = None


class Kmx(Peer):
    name = "KMX"

    def start(self):
        # MI_AO_PLAYED has no start of its own: it opens at the first Enable.
        self.env.update({"MI_AO_SINK": "null", "MI_AO_PLAYED": getattr(self, "capture_path", self.path("capture.wav")),
                         "MI_AO_CONTROL": "mi_ao-control-peers-" + str(os.getpid())})
        if self.paced:
            self.env["MI_AO_SINK"] = "alsa:kmxpaced"
            self.env.pop("MI_AO_PLAYED", None)
        self.servers.append(self.spawn([os.path.join(self.build, "service", "KMXService")], "service.log"))
        return wait_for(lambda: os.path.exists("/dev/shm/audio-manager")
                        and os.path.getsize("/dev/shm/audio-manager") == 17408, 5) and self.alive()

    def start_capture(self, path):
        self.capture_path = path
        self.env["MI_AO_PLAYED"] = path

    def client(self, channel, wav):
        return [os.path.join(self.build, "tool", "KMXTool"), "playwav", str(channel), wav]

    def raw_client(self, channel=1):
        # playwav reads a WAV from standard input: the header goes first.
        return [os.path.join(self.build, "tool", "KMXTool"), "playwav", str(channel), "-"], True

    def stop_client(self, proc, channel=1):
        subprocess.run([os.path.join(self.build, "tool", "KMXTool"), "stop", str(channel)], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def finish_capture(self):
        # The service closes the capture at DeInitDev.
        self.stop()
        return self.capture_path

    def restart_for(self, path):
        self.stop()
        self.servers = []
        self.capture_path = path
        try:
            os.unlink("/dev/shm/audio-manager")
        except OSError:
            pass
        return self.start()


PIPEWIRE_CONF = """
context.properties = {
    default.clock.rate          = 11025
    default.clock.allowed-rates = [ 11025 ]
    default.clock.quantum       = 1024
    default.clock.min-quantum   = 1024
    default.clock.max-quantum   = 1024
    core.daemon = true
    core.name   = pipewire-0
    mem.allow-mlock = false
    log.level = 2
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-profiler }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-device-factory }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
]
context.objects = [
    { factory = metadata args = { metadata.name = default } }
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Dummy-Driver
               node.group = pipewire.dummy priority.driver = 20000 } }
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = kmx-null media.class = Audio/Sink
               audio.rate = 11025 audio.channels = 1 audio.position = [ MONO ]
               object.linger = true node.driver = true
               priority.driver = 30000 priority.session = 30000 } }
]
"""

# The same graph with the paced ALSA device as its sink (and driver) instead
# of the null sink; the device takes no mmap.
PIPEWIRE_PACED_CONF = PIPEWIRE_CONF.replace(
    "    audio.convert.* = audioconvert/libspa-audioconvert\n",
    "    audio.convert.* = audioconvert/libspa-audioconvert\n    api.alsa.*      = alsa/libspa-alsa\n").replace(
    "factory.name = support.null-audio-sink node.name = kmx-null media.class = Audio/Sink",
    "factory.name = api.alsa.pcm.sink node.name = kmx-null media.class = Audio/Sink\n"
    "               api.alsa.path = \"kmxpaced\" api.alsa.disable-mmap = true audio.format = S16LE").replace(
    "               object.linger = true node.driver = true\n", "               object.linger = true\n")
assert "api.alsa.pcm.sink" in PIPEWIRE_PACED_CONF and "node.driver = true" not in PIPEWIRE_PACED_CONF


class PipeWire(Peer):
    name = "PipeWire q10"
    quality = 10

    def start(self):
        for tool in ("pipewire", "wireplumber", "pw-play", "pw-record", "dbus-daemon"):
            if shutil.which(tool) is None:
                self.why = f"{tool} is not installed"
                return False
        conf = self.path("pipewire.conf")
        with open(conf, "w") as f:
            f.write(PIPEWIRE_PACED_CONF if self.paced else PIPEWIRE_CONF)
        self.env["PIPEWIRE_RUNTIME_DIR"] = self.path("run")
        # WirePlumber wants a session bus: a private one, on a socket in here.
        bus = self.path("run", "bus")
        self.helpers.append(self.spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                        f"--address=unix:path={bus}"], "dbus.log"))
        if not wait_for(lambda: os.path.exists(bus), 5):
            self.why = "the private D-Bus did not start"
            return False
        self.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={bus}"
        self.servers.append(self.spawn(["pipewire", "-c", conf], "pipewire.log"))
        if not wait_for(lambda: os.path.exists(self.path("run", "pipewire-0")), 5):
            self.why = "pipewire did not open its socket"
            return False
        self.servers.append(self.spawn(["wireplumber"], "wireplumber.log"))
        ok = wait_for(lambda: b"kmx-null" in subprocess.run(
            ["pw-cli", "ls", "Node"], env=self.env, capture_output=True, timeout=5).stdout, 5)
        time.sleep(0.5)  # WirePlumber's policy scripts load after the nodes show
        if not (ok and self.alive()):
            self.why = "pipewire or wireplumber ended at start"
            return False
        return True

    def start_capture(self, path):
        self.capture_path = path
        self.capture = self.spawn(["pw-record", "--target", "kmx-null", "-P", "{ stream.capture.sink = true }",
                                   "--rate", str(RATE), "--channels", "1", "--format", "s16", path],
                                  "capture.log")
        time.sleep(0.5)

    def client(self, channel, wav):
        return ["pw-play", "--target", "kmx-null", "--quality", str(self.quality), wav]

    def raw_client(self, channel=1):
        return ["pw-cat", "--playback", "--target", "kmx-null", "--quality", str(self.quality), "--format", "s16",
                "--rate", "44100", "--channels", "2", "-"], False

    def finish_capture(self):
        time.sleep(0.3)
        self.stop_capture()
        return self.capture_path


class PulseAudio(Peer):
    name = "PulseAudio"

    def start(self):
        for tool in ("pulseaudio", "paplay", "parec"):
            if shutil.which(tool) is None:
                self.why = f"{tool} is not installed"
                return False
        sock = self.path("run", "native")
        self.env.update({"PULSE_RUNTIME_PATH": self.path("run"), "PULSE_STATE_PATH": self.path("state"),
                         "PULSE_SERVER": f"unix:{sock}"})
        self.servers.append(self.spawn(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--realtime=no",
             "--high-priority=no", "--resample-method=soxr-hq", "--use-pid-file=no",
             "-L", f"module-native-protocol-unix socket={sock} auth-anonymous=1",
             "-L", (f"module-alsa-sink device=kmxpaced sink_name=kmxnull rate={RATE} channels=1 channel_map=mono "
                    "tsched=0 mmap=0") if self.paced else
             f"module-null-sink sink_name=kmxnull rate={RATE} channels=1 channel_map=mono"],
            "pulseaudio.log"))
        if not (wait_for(lambda: os.path.exists(sock), 5) and self.alive()):
            self.why = "pulseaudio did not open its socket"
            return False
        time.sleep(0.3)
        return True

    def start_capture(self, path):
        self.capture_path = path
        self.capture = self.spawn(["parec", "-d", "kmxnull.monitor", f"--rate={RATE}", "--channels=1",
                                   "--format=s16le", "--latency-msec=100", "--file-format=wav", path], "capture.log")
        time.sleep(1.0)

    def client(self, channel, wav):
        return ["paplay", "-d", "kmxnull", wav]

    def raw_client(self, channel=1):
        return ["pacat", "--playback", "-d", "kmxnull", "--raw", "--format=s16le", "--rate=44100",
                "--channels=2"], False

    def finish_capture(self):
        time.sleep(1.5)  # the monitor lags the sink
        self.stop_capture()
        return self.capture_path


def wait_for(cond, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if cond():
                return True
        except (OSError, subprocess.SubprocessError):
            pass
        time.sleep(0.05)
    return False


def run_clients(peer, argvs):
    """Starts the clients back to back, as a user would; waits for them all.
    Returns their CPU time in ns and their exit statuses."""
    procs = [subprocess.Popen(a, env=peer.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=open(peer.path(f"client{i}.log"), "w")) for i, a in enumerate(argvs)]
    peer.helpers.extend(procs)  # ended with the rest if the run is cut short
    cpu, codes = 0, []
    for p in procs:
        _, status, ru = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        cpu += int((ru.ru_utime + ru.ru_stime) * 1e9)
        codes.append(p.returncode)
    for p in procs:
        peer.helpers.remove(p)
    return cpu, codes


def run_job(cls, work, build, files, passband, seconds, want_passband):
    peer = cls(work, build)
    try:
        if not peer.start():
            return {"skipped": getattr(peer, "why", "did not start")}
        capture = peer.path("capture.wav")
        peer.start_capture(capture)
        cpu0 = peer.server_cpu_ns()
        t0 = time.monotonic()
        client_ns, codes = run_clients(peer, [peer.client(i, f) for i, f in enumerate(files)])
        wall = time.monotonic() - t0
        server_ns = peer.server_cpu_ns() - cpu0
        rss = peer.server_rss_kb()
        if not peer.alive():
            return {"skipped": "the server ended during the job"}
        capture = peer.finish_capture()
        band = float("nan")
        if want_passband:
            band_capture = peer.path("passband.wav")
            if isinstance(peer, Kmx):
                ok = peer.restart_for(band_capture)
            else:
                ok = peer.alive()
                peer.start_capture(band_capture)
            if ok:
                run_clients(peer, [peer.client(0, passband)])
                band = passband_db(read_wav(peer.finish_capture()))
        samples = read_wav(capture)
        streams = [follow_stream(samples, f) for f in PILOTS]
        return {"client_ms": client_ns / 1e6, "server_ms": server_ns / 1e6, "rss_kb": rss,
                "wall": wall, "codes": codes, "streams": streams, "passband": band, "audio_s": seconds}
    finally:
        peer.stop()


# ---------------------------------------------------------------- latency

def read_events(path):
    """The paced device's notes: ("on" or "off", CLOCK_MONOTONIC ns)."""
    events = []
    try:
        with open(path) as f:
            for line in f:
                kind, _, ns = line.partition(" ")
                if kind in ("on", "off") and ns.strip().isdigit():
                    events.append((kind, int(ns)))
    except OSError:
        pass
    return events


def first_event(peer, kind, after_ns, seconds):
    """The first note of `kind` at or after after_ns, waiting up to `seconds`."""
    end = time.monotonic() + seconds
    while True:
        for k, ns in read_events(peer.path("events.txt")):
            if k == kind and ns >= after_ns:
                return ns
        if time.monotonic() > end:
            return None
        time.sleep(0.01)


def play_raw(peer, wav, log, channel=1):
    """Starts the peer's client on standard input with the header (when it
    takes one) and gives it time to connect; returns the process and a
    function that writes the samples on a thread and returns the time of the
    first write."""
    argv, wants_header = peer.raw_client(channel)
    proc = subprocess.Popen(argv, env=peer.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=open(peer.path(log), "w"))
    peer.helpers.append(proc)
    if wants_header:
        proc.stdin.write(wav[:44])
        proc.stdin.flush()
    time.sleep(0.5)  # connected, waiting for its first samples

    def feed():
        def write():
            try:
                proc.stdin.write(wav[44:])
                proc.stdin.close()
            except (BrokenPipeError, OSError):
                pass
        t = time.monotonic_ns()
        writer = threading.Thread(target=write, daemon=True)
        writer.start()
        return t, writer
    return proc, feed


def end_client(peer, proc, seconds=10):
    try:
        proc.wait(seconds)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    peer.helpers.remove(proc)


def run_latency(cls, work, build, short_wav, long_wav, tries):
    """Start latency (first samples written -> first sample played) of a short
    sound on an idle output, stop latency (the stop -> last sample played) of
    a long one, and the start latency of a short sound that joins while a
    quieter long one plays, each `tries` times, on the paced ALSA device."""
    peer = cls(work, build)
    peer.use_paced_device()
    try:
        if not peer.start():
            return {"skipped": getattr(peer, "why", "did not start")}
        time.sleep(0.5)
        starts, stops, joins = [], [], []
        for i in range(tries):
            proc, feed = play_raw(peer, short_wav, f"short{i}.log")
            t, writer = feed()
            on = first_event(peer, "on", t, 5)
            first_event(peer, "off", t, 5)
            writer.join(5)
            end_client(peer, proc)
            if on is not None:
                starts.append((on - t) / 1e6)
            time.sleep(0.5)

            proc, feed = play_raw(peer, long_wav, f"long{i}.log")
            t, writer = feed()
            time.sleep(1.0)
            stop = time.monotonic_ns()
            peer.stop_client(proc)
            # A server that stops feeding the device tells it nothing more;
            # the device notes the end when it next runs dry, or at its close
            # (PipeWire suspends an idle node after 5 s). The time noted is
            # the last sound's own.
            off = first_event(peer, "off", stop, 12)
            end_client(peer, proc)
            writer.join(5)
            if off is not None and off >= stop:
                stops.append((off - stop) / 1e6)
            time.sleep(0.5)

            # The short sound joins a stream that plays below the device's
            # threshold (-46 dBFS): its own start is the first loud sample.
            bed, bed_feed = play_raw(peer, quiet_bed(long_wav), f"bed{i}.log", channel=3)
            bed_t, bed_writer = bed_feed()
            time.sleep(1.0)
            proc, feed = play_raw(peer, short_wav, f"join{i}.log")
            t, writer = feed()
            on = first_event(peer, "on", t, 5)
            writer.join(5)
            end_client(peer, proc)
            peer.stop_client(bed, channel=3)
            end_client(peer, bed)
            bed_writer.join(5)
            if on is not None:
                joins.append((on - t) / 1e6)
            time.sleep(0.5)
        if not peer.alive():
            return {"skipped": "the server ended during the latency job"}
        return {"start_ms": starts, "stop_ms": stops, "join_ms": joins}
    finally:
        peer.stop()


def quiet_bed(wav):
    """The same WAV 40 dB down: a stream that plays under the device's
    threshold of sound."""
    body = struct.unpack(f"<{(len(wav) - 44) // 2}h", wav[44:])
    return wav[:44] + struct.pack(f"<{len(body)}h", *[v // 100 for v in body])


def tone_wav(seconds, freq=1000):
    """A 44.1 kHz stereo 16-bit WAV of a tone at -6 dBFS, in memory."""
    frames = int(seconds * 44100)
    amp = 32768 * 10 ** (-6 / 20)
    body = bytearray()
    for n in range(frames):
        v = int(round(amp * math.sin(2 * math.pi * freq * n / 44100)))
        body += struct.pack("<hh", v, v)
    header = b"RIFF" + struct.pack("<I", 36 + len(body)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, 2, 44100, 44100 * 4, 4, 16) + b"data" + struct.pack("<I", len(body))
    return header + bytes(body)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default="build/default")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--smoke", action="store_true", help="one round of 8 s files")
    ap.add_argument("--peers", default="kmx,pipewire,pulseaudio")
    ap.add_argument("--keep", action="store_true", help="keep the work folder (captures, logs)")
    ap.add_argument("--latency-tries", type=int, default=3, help="start and stop latencies per peer and round")
    args = ap.parse_args()
    if args.smoke:
        args.rounds, args.seconds = 1, 8
    build = os.path.abspath(args.build)
    chosen = {"kmx": Kmx, "pipewire": PipeWire, "pulseaudio": PulseAudio}
    peers = [chosen[p] for p in args.peers.split(",") if p in chosen]

    work = tempfile.mkdtemp(prefix="kmx-peers-")
    try:
        files, passband = make_files(work, args.seconds)
        results = {cls.name: [] for cls in peers}
        latency = {cls.name: [] for cls in peers}
        short_wav, long_wav = tone_wav(0.3), tone_wav(3.0)
        paced_device = os.path.exists(os.path.join(build, "tests", "e2e", "alsa", "asound.conf"))
        if not paced_device:
            print("bench/peers: no paced ALSA device in the build (KMX_MI_AO_ALSA off): no latencies", file=sys.stderr)
        for r in range(args.rounds):
            for cls in peers:
                res = run_job(cls, work, build, files, passband, args.seconds, want_passband=(r == 0))
                results[cls.name].append(res)
                if "skipped" in res:
                    print(f"round {r + 1}: {cls.name}: skipped: {res['skipped']}", file=sys.stderr)
                else:
                    s = res["streams"]
                    print(f"round {r + 1}: {cls.name}: clients {res['client_ms']:.0f} ms, server "
                          f"{res['server_ms']:.0f} ms, dropouts {sum(x['dropouts'] for x in s)}, slips "
                          f"{sum(x['slips'] for x in s)}; starts {[round(x['start'], 3) for x in s]}, "
                          f"lengths {[round(x['length'], 3) for x in s]}, holes (ms at s) "
                          f"{[(round(h), round(t, 3)) for x in s for h, t in x['holes_ms']]}, slips at "
                          f"{[t for x in s for t in x['slip_at']]}",
                          file=sys.stderr)
            for cls in peers if paced_device and args.latency_tries > 0 else []:
                res = run_latency(cls, work, build, short_wav, long_wav, args.latency_tries)
                latency[cls.name].append(res)
                if "skipped" in res:
                    print(f"round {r + 1}: {cls.name} latency: skipped: {res['skipped']}", file=sys.stderr)
                else:
                    print(f"round {r + 1}: {cls.name}: start latency (ms) {[round(x, 1) for x in res['start_ms']]}, "
                          f"stop latency (ms) {[round(x, 1) for x in res['stop_ms']]}, start latency beside "
                          f"another stream (ms) {[round(x, 1) for x in res['join_ms']]}", file=sys.stderr)
        report(results, args)
        report_latency(latency)
    finally:
        if args.keep:
            print(f"work folder kept: {work}", file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)


def report(results, args):
    rows = []
    for name, runs in results.items():
        ok = [r for r in runs if "skipped" not in r]
        if not ok:
            why = runs[0]["skipped"] if runs else "not run"
            rows.append((name, None, why))
            continue
        per_s = lambda r, k: r[k] / r["audio_s"]
        total = statistics.median([per_s(r, "client_ms") + per_s(r, "server_ms") for r in ok])
        server = statistics.median([per_s(r, "server_ms") for r in ok])
        rss = statistics.median([r["rss_kb"] for r in ok]) / 1024
        lengths = [x["length"] for r in ok for x in r["streams"]]
        drops = [sum(x["dropouts"] for x in r["streams"]) for r in ok]
        slips = [sum(x["slips"] for x in r["streams"]) for r in ok]
        band = next((r["passband"] for r in ok if not math.isnan(r["passband"])), float("nan"))
        bad = sum(1 for r in ok for c in r["codes"] if c != 0)
        rows.append((name, dict(total=total, server=server, rss=rss, lmin=min(lengths), lmax=max(lengths),
                                drops=drops, slips=slips, band=band, runs=len(ok), bad=bad), None))
    ref = next((v["total"] for n, v, _ in rows if n == "KMX" and v), None)
    pw = next((v["total"] for n, v, _ in rows if n.startswith("PipeWire") and v), None)
    print(f"\n{args.rounds} round(s) of {args.seconds:g} s, medians; CPU in ms per second of audio")
    head = ("peer", "total CPU", "server CPU", "server RSS", "stream lengths", "dropouts", "slips",
            "5 kHz", "total / KMX")
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for name, v, why in rows:
        if v is None:
            print(f"| {name} | skipped: {why} |" + " |" * (len(head) - 2))
            continue
        ratio = f"{v['total'] / ref:.2f}" if ref else "-"
        print(f"| {name} | {v['total']:.2f} | {v['server']:.2f} | {v['rss']:.1f} MB | "
              f"{v['lmin']:.2f}-{v['lmax']:.2f} s | {'/'.join(map(str, v['drops']))} | "
              f"{'/'.join(map(str, v['slips']))} | {v['band']:+.2f} dB | {ratio} |")
        if v["bad"]:
            print(f"  ({name}: {v['bad']} client(s) ended with a non-zero status)")
    if ref and pw:
        print(f"\nKMX total CPU / PipeWire q10 total CPU: {ref / pw:.2f}")


def report_latency(latency):
    if not any(latency.values()):
        return
    print("\nLatency on the paced ALSA device (tests/e2e/alsa), medians over every try of every round")
    print("| peer | start latency, 0.3 s sound, idle output | stop latency, 3 s sound | start latency beside "
          "another stream | tries |")
    print("|---|---|---|---|---|")
    for name, runs in latency.items():
        ok = [r for r in runs if "skipped" not in r]
        if not ok:
            why = runs[0]["skipped"] if runs else "not run"
            print(f"| {name} | skipped: {why} | | | |")
            continue
        starts = [x for r in ok for x in r["start_ms"]]
        stops = [x for r in ok for x in r["stop_ms"]]
        joins = [x for r in ok for x in r["join_ms"]]
        med = lambda v: f"{statistics.median(v):.1f} ms ({min(v):.1f}-{max(v):.1f})" if v else "-"
        print(f"| {name} | {med(starts)} | {med(stops)} | {med(joins)} | {len(starts)}/{len(stops)}/{len(joins)} |")


def stop_on_signal(signum, frame):
    raise SystemExit(128 + signum)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGHUP, stop_on_signal)
    main()
