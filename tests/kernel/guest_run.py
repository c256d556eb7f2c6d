"""The guest: its /init, the initramfs with busybox and the two modules, and
one boot under qemu (TCG) with the serial console in a file: x86_64 here,
32-bit ARM for the board VM (tests/board_vm)."""

import ctypes
import shlex
import shutil
import signal
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

from scenarios import DRIVER, FRAMEWORK

BUSYBOX = Path("/bin/busybox")
KERNEL_ARGS = "quiet panic=-1 log_buf_len=4M"


@dataclass
class Machine:
    """How qemu emulates the guest: its program, its options and the
    kernel's name for the serial console."""
    qemu: str
    options: tuple
    console: str
    kernel_args: str = ""

    def command(self, kernel, initramfs, console_log, extra_args="", extra_options=()):
        return [self.qemu, "-accel", "tcg", *self.options,
                "-nodefaults", "-display", "none", "-no-reboot",
                "-serial", f"file:{console_log}", *extra_options,
                "-kernel", str(kernel), "-initrd", str(initramfs),
                "-append", " ".join(a for a in (f"console={self.console}", KERNEL_ARGS,
                                                 self.kernel_args, extra_args) if a)]


X86_64 = Machine("qemu-system-x86_64", ("-m", "256M", "-smp", "1"), "ttyS0")
# The board's CPU, two of them, on qemu's generic ARM machine (PL011 UART,
# virtio over MMIO, a device tree made by qemu). Module loads and unloads wait
# for RCU grace periods, which take long under emulation unless expedited.
ARMV7 = Machine("qemu-system-arm", ("-M", "virt", "-cpu", "cortex-a7", "-smp", "2", "-m", "256M"),
                "ttyAMA0", "rcupdate.rcu_expedited=1")

INIT_PROLOGUE = f"""#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# Lines for the host: "@@ ..." on the console, "kt: ..." in the kernel log.
out() {{ echo "@@ $*"; }}
mark() {{ echo "kt: $*" > /dev/kmsg; }}
kernel_log() {{ dmesg -c -r | sed 's/^/@@ k /'; }}
params() {{
    for f in /sys/module/{DRIVER}/parameters/*; do
        [ -e "$f" ] && out "param $1 $(stat -c %A "$f") $(basename "$f") $(cat "$f")"
    done
}}
counter() {{ cat /sys/module/{FRAMEWORK}/parameters/$1; }}
out boot
out "uname $(uname -rm)"
kernel_log
"""

INIT_EPILOGUE = """out "tainted $(cat /proc/sys/kernel/tainted)"
out done
reboot -f
"""


def scenario_script(index, scenario):
    lines = [
        f"out begin {index}",
        "mark begin",
        f"result=$(load_module /m/{FRAMEWORK}.ko {scenario.framework_args()})",
        'out "framework-insmod $? $result"',
    ]
    for cycle in range(scenario.loads):
        lines += [
            f'mark "load {cycle}"',
            f"result=$(load_module /m/{DRIVER}.ko {scenario.driver_args})",
            f'out "insmod {cycle} $? $result"',
            f"if [ -d /sys/module/{DRIVER} ]; then",
            f"    params {cycle}",
        ]
        if scenario.race:
            lines += [
                '    mark race',
                f"    echo {' '.join(map(str, scenario.race))} > /sys/module/{FRAMEWORK}/parameters/race",
                '    out "race $?"',
            ]
        if scenario.chmap_written is not None:
            lines += [
                f"    echo {shlex.quote(scenario.chmap_written)} > /sys/module/{DRIVER}/parameters/chmap",
                '    mark "chmap written"',
                "    params written",
            ]
        lines += [
            f'    mark "unload {cycle}"',
            f"    rmmod {DRIVER}",
            f"    out rmmod {cycle} $?",
            "fi",
        ]
    lines += [
        'out "blocks $(counter blocks_allocated) $(counter blocks_freed)"',
        'mark "framework unload"',
        f"rmmod {FRAMEWORK}",
        "out framework-rmmod $?",
        "kernel_log",
        f"out end {index}",
    ]
    return "\n".join(lines) + "\n"


def init_script(scenarios):
    return INIT_PROLOGUE + "".join(
        scenario_script(i, s) for i, s in enumerate(scenarios)) + INIT_EPILOGUE


def build_initramfs(work, loader, modules, init_text, busybox=BUSYBOX, extra=(),
                    name="initramfs.cpio"):
    """An uncompressed newc archive with busybox, the loader, /init and the
    modules; extra is (source, path in the guest) pairs of further files."""
    root = work / "initramfs"
    shutil.rmtree(root, ignore_errors=True)
    for d in ("bin", "proc", "sys", "dev", "m", "tmp"):
        (root / d).mkdir(parents=True)
    shutil.copy2(busybox, root / "bin" / "busybox")
    if loader:
        shutil.copy2(loader, root / "bin" / "load_module")
    for module in modules:
        shutil.copy2(module, root / "m" / module.name)
    for src, dest in extra:
        target = root / str(dest).lstrip("/")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(src, target, follow_symlinks=True)
    init = root / "init"
    init.write_text(init_text)
    init.chmod(0o755)
    archive = work / name
    names = sorted(str(p.relative_to(root)) for p in root.rglob("*"))
    with open(archive, "wb") as out:
        subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], cwd=root, check=True,
                       input="\n".join(names).encode(), stdout=out)
    shutil.rmtree(root)
    return archive


PR_SET_PDEATHSIG = 1


def die_with_parent():
    """Runs in the child before exec: qemu is killed when this script dies,
    even by a signal that leaves no time to clean up."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def boot(vmlinux, initramfs, console_log, timeout, machine=X86_64, extra_args="",
         extra_options=()):
    """Boots the guest once; returns (console text, seconds, timed out).
    qemu exits 0 even when the guest panics: the console tells."""
    console_log.unlink(missing_ok=True)
    command = machine.command(vmlinux, initramfs, console_log, extra_args, extra_options)
    start = time.monotonic()
    timed_out = False
    try:
        subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=timeout, check=False, preexec_fn=die_with_parent)
    except subprocess.TimeoutExpired:
        timed_out = True
    elapsed = time.monotonic() - start
    text = console_log.read_bytes().decode(errors="replace") if console_log.exists() else ""
    return text.replace("\r", ""), elapsed, timed_out
