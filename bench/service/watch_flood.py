#!/usr/bin/env python3
"""CPU of KMXService's main thread while a peer floods /dev/shm with events.

Each service given is started on the null sink; its main thread's CPU time
(schedstat, ns) is taken over a quiet span, then over a span in which this
script creates and removes other names in /dev/shm as fast as it can, then
(--object) over a span of writes into the area object's unused tail. Run it
inside a private /dev/shm:
    source scripts/lib.sh; in_private_shm python3 bench/service/watch_flood.py build/default/service/KMXService
"""
import argparse
import os
import signal
import struct
import subprocess
import time

AREA = "/dev/shm/audio-manager"
LAYOUT_SIZE = 16696


def main_thread_ns(pid):
    with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
        return int(f.read().split()[0])


def wait_initialised(timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            with open(AREA, "rb") as f:
                if struct.unpack("<I", f.read(4))[0] == 17408:
                    return True
        except (OSError, struct.error):
            pass
        time.sleep(0.01)
    return False


def span(pid, seconds, step):
    before = main_thread_ns(pid)
    start = time.monotonic()
    steps = 0
    while time.monotonic() - start < seconds:
        if step is None:
            time.sleep(0.05)
        else:
            for _ in range(200):
                step(steps)
                steps += 1
    wall = time.monotonic() - start
    return (main_thread_ns(pid) - before) / 1e9 / wall * 100.0, steps / wall


def flood_names(serial):
    path = f"/dev/shm/kmx-flood-{serial % 8}"
    os.close(os.open(path, os.O_CREAT | os.O_RDWR, 0o600))
    os.unlink(path)


def measure(service, seconds):
    env = dict(os.environ, MI_AO_SINK="null", MI_AO_CONTROL=f"kmx-flood-control-{os.getpid()}")
    child = subprocess.Popen([service], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_initialised():
            raise SystemExit(f"{service}: no initialised area")
        time.sleep(0.5)
        quiet, _ = span(child.pid, seconds, None)
        names, rate = span(child.pid, seconds, flood_names)
        fd = os.open(AREA, os.O_RDWR)
        zeros = bytes(64)
        writes, wrate = span(child.pid, seconds, lambda _: os.pwrite(fd, zeros, LAYOUT_SIZE))
        os.close(fd)
        alive = child.poll() is None
    finally:
        child.send_signal(signal.SIGTERM)
        child.wait(10)
        try:
            os.unlink(f"/dev/shm/kmx-flood-control-{os.getpid()}")
        except OSError:
            pass
    print(f"{service}: main thread {quiet:.3f} % of a core quiet; {names:.2f} % under {rate:,.0f} "
          f"name creations+removals/s; {writes:.2f} % under {wrate:,.0f} object writes/s; "
          f"{'still running' if alive else 'ENDED during the flood'}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("services", nargs="+")
    parser.add_argument("--seconds", type=float, default=5.0)
    args = parser.parse_args()
    for service in args.services:
        measure(service, args.seconds)
