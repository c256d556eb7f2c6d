#!/usr/bin/env python3
"""The board in a box: Debian's 32-bit ARM kernel under qemu-system-arm
(virt machine, two Cortex-A7, TCG) runs two guests side by side.

  module     vdec_snr_drv and the stand-in framework, built for that kernel,
             through every scenario of the kernel boot test, checked against
             the same expected log;
  userspace  the ARM KMXService (MI_AO stand-in), KMXTool and libKMX through
             e2e.sh, whose captures come out on a second virtio disk and must
             match what the same script plays on the host; then the fault
             suite's killed lock holder; then the staged install (an
             integrator's build, DESTDIR, prefix /usr) that the guest's rcS
             starts through /etc/init.d/S60kmxservice, played into by the
             staged KMXTool and by examples/tone.c built against the stage.

    board_vm.py --work DIR --armv7-build DIR --host-build DIR --stage DIR --board-sysroot DIR
                [--part module|userspace]
    board_vm.py ... --shell              an interactive shell in the user-space guest
    board_vm.py ... --kernel ZIMAGE --kdir TREE [--virtio-modules DIR]
                                         a kernel of one's own and the tree it was built in

Exit status 0 when every check passed.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tarfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
KERNEL_TESTS = HERE.parent / "kernel"
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(KERNEL_TESTS))
sys.dont_write_bytecode = True  # keep the source tree clean

import armhf_kernel  # noqa: E402
import captures  # noqa: E402
import console_checks  # noqa: E402
import guest_run  # noqa: E402
import kernel_image  # noqa: E402
import module_build  # noqa: E402
from scenarios import SCENARIOS  # noqa: E402

ARM_LIBDIRS = [Path("/usr/lib/arm-linux-gnueabihf"), Path("/lib/arm-linux-gnueabihf")]
STEPS = ["start", "info", "duck", "pause", "setvol", "stop", "term", "fault"]
STAGED_STEPS = ["staged-rcs", "staged-status", "staged-playwav", "staged-example", "staged-stop"]
STAGED_INIT = "etc/init.d/S60kmxservice"
OUT_DISK_BYTES = 64 << 20
SPEED = "2"
MODULE_GUESTS = int(os.environ.get("KMX_BOARD_VM_MODULE_GUESTS", "2"))


class Failure(Exception):
    pass


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise Failure(f"{' '.join(map(str, command))} failed:\n{result.stdout}{result.stderr}")
    return result.stdout


def fetch_busybox(cache):
    """Debian's static busybox for armhf (not installable beside the host's)."""
    folder = cache / "busybox-armhf"
    busybox = folder / "busybox"
    if busybox.exists():
        return busybox
    folder.mkdir(parents=True, exist_ok=True)
    for deb in folder.glob("*.deb"):
        deb.unlink()
    debs = kernel_image.download_package(folder, "busybox-static:armhf")
    unpacked = folder / "unpacked"
    run(["dpkg-deb", "-x", str(debs[0]), str(unpacked)])
    os.replace(unpacked / "bin" / "busybox", busybox)
    shutil.rmtree(unpacked)
    debs[0].unlink()
    return busybox


# --- libraries: what the ARM programs need, and nothing more -------------

def elf_needs(path):
    """(interpreter or None, NEEDED sonames, RUNPATH/RPATH folders)."""
    text = run(["readelf", "-dlW", str(path)])
    interp = re.search(r"Requesting program interpreter: ([^\]]+)\]", text)
    needed = re.findall(r"\(NEEDED\).*\[(.+)\]", text)
    paths = []
    for entry in re.findall(r"\((?:RUNPATH|RPATH)\).*\[(.+)\]", text):
        paths += [Path(p) for p in entry.split(":") if p]
    return (interp.group(1) if interp else None), needed, paths


def library_closure(programs, provided=None):
    """(source, path in the guest) pairs: the programs' shared libraries, each
    under its soname, found where the loader would find them, then the
    libraries those need, and so on; plus the dynamic loader. provided maps
    sonames that are in the guest already to their files here (a staged
    tree's): not added again, but what they need is."""
    provided = provided or {}
    files = {}
    queue = [(p, []) for p in programs] + [(p, []) for p in provided.values()]
    seen = set(provided)
    while queue:
        path, inherited = queue.pop()
        interp, needed, paths = elf_needs(path)
        if interp and interp not in files.values():
            files[Path(interp).resolve()] = interp
        search = paths + inherited + ARM_LIBDIRS
        for soname in needed:
            if soname in seen:
                continue
            seen.add(soname)
            found = next((d / soname for d in search if (d / soname).exists()), None)
            if found is None:
                raise Failure(f"{path.name} needs {soname}, which is not in {', '.join(map(str, search))}")
            dest = found if found.parent in paths else ARM_LIBDIRS[0] / soname
            files[found] = str(dest)
            queue.append((found, paths))
    return sorted(files.items(), key=lambda item: item[1])


# --- the module guest ------------------------------------------------------

def prepare_module_guest(source, work, kernel):
    framework, driver, warnings = module_build.build_modules(
        source, work / "modules", None, kernel.build_dir, armhf_kernel.kbuild_variables())
    loader, loader_warnings = module_build.build_loader(source, work, "arm-linux-gnueabihf-gcc")
    vermagic = module_build.module_info(driver).get("vermagic", [""])[0]
    return (framework, driver), loader, warnings + loader_warnings, vermagic


# --- the user-space guest ----------------------------------------------------

USER_INIT = """#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/shm /out
mount -t tmpfs -o mode=1777 shm /dev/shm
# The programs sit at their build-tree paths, which may lie under /tmp (a CI
# clone's): the initramfs's own /tmp is writable already, so nothing is
# mounted over it.
mkdir -p /tmp
echo "@@ boot"
echo "@@ uname $(uname -rm)"
for m in /m/*.ko; do [ -e "$m" ] && insmod "$m"; done
export LD_LIBRARY_PATH=/usr/lib/arm-linux-gnueabihf
export KMX_SERVICE={service} KMX_TOOL={tool} KMX_FAULT_TESTS={fault}
export KMX_WAVS=/wavs KMX_OUT=/out MI_AO_SPEED={speed}
if grep -q kmx.shell /proc/cmdline; then
    echo "board VM: e2e.sh is /e2e.sh, inputs in /wavs; 'reboot -f' ends qemu"
    setsid cttyhack sh
    reboot -f
fi
sh /e2e.sh
echo "@@ e2e-exit $?"
# The staged install, started as the board starts it: its rcS.
mkdir -p /var/run /var/log
/etc/init.d/rcS >/out/rcS.txt 2>&1
KMX_EXAMPLE=/root/kmx_tone sh /staged.sh $?
echo "@@ staged-exit $?"
for i in $(seq 50); do [ -b /dev/vda ] && break; usleep 100000; done
tar -cf /dev/vda -C /out . && sync
echo "@@ saved $?"
echo "@@ done"
reboot -f
"""


# How the board's integrator sets up the service: its stand-in's output into
# a capture that leaves the guest with the others.
STAGED_DEFAULTS = """# /etc/default/KMXService, read by the init script
export MI_AO_SINK=wav:/out/staged-sink.wav MI_AO_SPEED={speed}
"""


def build_staged_example(source, stage, work):
    """examples/tone.c cross compiled against the staged files alone, through
    pkg-config with the stage as its sysroot, as a board's package would be."""
    env = dict(os.environ, PKG_CONFIG_SYSROOT_DIR=str(stage),
               PKG_CONFIG_LIBDIR=f"{stage}/usr/lib/pkgconfig:/usr/lib/arm-linux-gnueabihf/pkgconfig")
    env.pop("PKG_CONFIG_PATH", None)
    flags = run(["pkg-config", "--cflags", "--libs", "kmx"], env=env).split()
    example = work / "kmx_tone"
    run(["arm-linux-gnueabihf-gcc", "-std=c99", "-Wall", "-Werror", "-o", str(example),
         str(source / "examples" / "tone.c"), *flags, "-pthread", "-lm"])
    return example


def staged_files(source, stage, sysroot, work):
    """(source, path in the guest) pairs of the staged install at its own
    paths, the board sysroot's platform libraries in /usr/lib, the rcS, the
    defaults file and the example; and the sonames they provide."""
    if not (stage / STAGED_INIT).exists():
        raise Failure(f"{stage / STAGED_INIT} is missing: build the staged install first")
    files, provided = [], {}
    for tree, part in ((stage, "usr/bin"), (stage, "usr/lib"), (stage, "etc"), (sysroot, "usr/lib")):
        for path in sorted((tree / part).rglob("*")):
            if path.is_file() and not path.name.endswith((".pc", ".cmake")):
                guest = "/" + str(path.relative_to(tree))
                files.append((path, guest))
                if ".so" in path.name:
                    provided[path.name] = path
    defaults = work / "KMXService.defaults"
    defaults.write_text(STAGED_DEFAULTS.format(speed=SPEED))
    files += [(HERE / "rcS", "/etc/init.d/rcS"), (defaults, "/etc/default/KMXService"),
              (HERE / "staged.sh", "staged.sh"), (build_staged_example(source, stage, work), "/root/kmx_tone")]
    return files, provided


def prepare_user_guest(source, armv7, stage, sysroot, work, busybox, virtio_modules, wavs):
    service = armv7 / "service" / "KMXService"
    tool = armv7 / "tool" / "KMXTool"
    fault = armv7 / "tests" / "fault" / "fault_tests"
    programs = [service, tool, fault]
    for program in programs:
        if not program.exists():
            raise Failure(f"{program} is missing: build the armv7 preset first")
    staged, provided = staged_files(source, stage, sysroot, work)
    staged_programs = [p for p, d in staged if d.startswith(("/usr/bin/", "/root/"))]
    # The programs keep their build-tree paths, where their RUNPATH and the
    # fault suite (which starts the service and the tool by path) expect them.
    # Each set of programs gets the libraries it would load: the build tree's
    # through their RUNPATH, the staged ones from /usr/lib.
    extra = [(p, str(p)) for p in programs] + staged
    extra += library_closure(programs)
    extra += [pair for pair in library_closure(staged_programs, provided) if pair not in extra]
    extra += [(HERE / "e2e.sh", "e2e.sh")] + [(w, f"wavs/{w.name}") for w in wavs]
    init = USER_INIT.format(service=service, tool=tool, fault=fault, speed=SPEED)
    initramfs = guest_run.build_initramfs(work, None, virtio_modules, init, busybox, extra,
                                          name="userspace.cpio")
    return initramfs, extra


def out_disk(work):
    disk = work / "out.img"
    with open(disk, "wb") as f:
        f.truncate(OUT_DISK_BYTES)
    return disk, ("-drive", f"file={disk},format=raw,if=none,id=out", "-device",
                  "virtio-blk-device,drive=out")


def read_out_disk(disk, folder):
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    try:
        with tarfile.open(disk) as tar:
            tar.extractall(folder, filter="data")
    except tarfile.TarError as error:
        raise Failure(f"the guest's output disk holds no archive: {error}") from error


def run_on_host(source, host_build, work, wavs):
    """e2e.sh on the host build, in a private /dev/shm."""
    out = work / "host-out"
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    wav_dir = wavs[0].parent
    env = dict(os.environ, KMX_SERVICE=str(host_build / "service" / "KMXService"),
               KMX_TOOL=str(host_build / "tool" / "KMXTool"), KMX_WAVS=str(wav_dir),
               KMX_OUT=str(out), MI_AO_SPEED=SPEED, KMX_FAULT_TESTS="")
    env.pop("MI_AO_SINK", None)
    # Never on the machine's own /dev/shm, where a real service may run.
    inner = ('grep -q "^kmx-test-shm /dev/shm " /proc/mounts || '
             '{ echo "no private /dev/shm here (root or user namespaces needed)"; exit 97; }; '
             f'exec busybox sh "{HERE}/e2e.sh"')
    command = f"source '{source}/scripts/lib.sh'; in_private_shm sh -c '{inner}'"
    result = subprocess.run(["bash", "-c", command], env=env, capture_output=True, text=True,
                            timeout=300)
    (out / "console.txt").write_text(result.stdout + result.stderr)
    if result.returncode == 97:
        raise Failure(f"the host run needs a private /dev/shm: {result.stdout.strip()}")
    return out, result.stdout


def step_results(text):
    steps = {}
    for line in text.splitlines():
        at = line.find("@@ step ")
        if at >= 0:
            words = line[at + 8:].split(" ", 2)
            steps[words[0]] = words[1:] if len(words) > 1 else ["?"]
    return steps


def check_steps(report, where, text, expected):
    steps = step_results(text)
    for name in expected:
        result = steps.get(name)
        report.check(result is not None and result[0] == "ok",
                     f"{where}: step {name} " + ("missing" if result is None else " ".join(result)))
    return steps


def check_staged_capture(report, capture, wavs):
    """What the staged service handed its sink: the playwav file whole and in
    order, then the example's half second of tone."""
    try:
        _, _, played = captures.read_wav(capture)
    except (OSError, EOFError, ValueError) as error:
        report.check(False, f"staged install: no capture of the staged service ({error})")
        return
    duck0 = next(w for w in wavs if w.name == "duck0.wav")
    _, _, wanted = captures.read_wav(duck0)
    report.check(wanted.tobytes() in played.tobytes(),
                 f"staged install: the staged service's capture ({len(played)} samples) does not hold "
                 f"duck0.wav ({len(wanted)} samples) whole")
    tone = sum(1 for v in played if v != 0) - len(wanted)
    report.check(tone >= captures.RATE * 45 // 100,
                 f"staged install: the capture holds {tone} samples besides duck0.wav, "
                 f"not the example's 0.5 s tone")
    print(f"board-vm: staged install: capture of {len(played)} samples, duck0.wav whole, "
          f"{tone} further samples of sound")


# --- main ---------------------------------------------------------------------

def share_out(scenarios, guests):
    """Scenarios for each guest, about equal in loads and unloads (the time
    they take), each share in the scenarios' order."""
    shares = [[] for _ in range(guests)]
    weights = [0] * guests
    for scenario in sorted(scenarios, key=lambda s: -s.loads):
        lightest = weights.index(min(weights))
        shares[lightest].append(scenario)
        weights[lightest] += 1 + scenario.loads
    return [sorted(share, key=scenarios.index) for share in shares if share]


def boot_in_thread(results, key, *args, **kwargs):
    def target():
        results[key] = guest_run.boot(*args, **kwargs)
    thread = threading.Thread(target=target)
    thread.start()
    return thread


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True, type=Path, help="folder for builds, caches and logs")
    parser.add_argument("--source", type=Path, default=HERE.parent.parent, help="source tree")
    parser.add_argument("--armv7-build", type=Path, help="build tree of the armv7 preset")
    parser.add_argument("--host-build", type=Path, help="build tree of the default preset")
    parser.add_argument("--stage", type=Path, help="the integrator's staged install (DESTDIR, prefix /usr)")
    parser.add_argument("--board-sysroot", type=Path, help="the sysroot it was built against")
    parser.add_argument("--part", choices=["module", "userspace", "all"], default="all")
    parser.add_argument("--shell", action="store_true", help="a shell in the user-space guest, no checks")
    parser.add_argument("--kernel", type=Path, help="a zImage of one's own instead of Debian's")
    parser.add_argument("--kdir", type=Path, help="the prepared kernel tree that --kernel was built in")
    parser.add_argument("--virtio-modules", type=Path,
                        help="folder with virtio_mmio.ko and virtio_blk.ko for --kernel "
                             "(none: the kernel has them built in)")
    parser.add_argument("--timeout", type=float, default=240, help="seconds for each guest")
    args = parser.parse_args()
    source = args.source.resolve()
    work = args.work.resolve()
    work.mkdir(parents=True, exist_ok=True)
    parts = ["module", "userspace"] if args.part == "all" else [args.part]
    if args.shell:
        parts = ["userspace"]
    started = time.monotonic()

    if args.kernel:
        if not args.kdir and "module" in parts:
            raise Failure("--kernel needs --kdir, the tree to build the modules in")
        release = "own"
        modules = []
        if args.virtio_modules:
            modules = [args.virtio_modules / Path(m).name for m in armhf_kernel.VIRTIO_MODULES]
        kernel = armhf_kernel.ArmKernel(release, str(args.kernel), args.kernel.resolve(),
                                        args.kdir.resolve() if args.kdir else None, modules)
    else:
        release, version = armhf_kernel.debian_release()
        try:
            kernel = armhf_kernel.fetch(work / "cache", release, version)
        except kernel_image.KernelError as error:
            # Debian replaced that kernel: the newest headers name one that can be had.
            print(f"{error}\nupgrading linux-headers-amd64 and trying again")
            kernel_image.upgrade_headers()
            release, version = armhf_kernel.debian_release()
            kernel = armhf_kernel.fetch(work / "cache", release, version)
    busybox = fetch_busybox(work / "cache")
    wavs = captures.write_inputs(work / "wavs")
    report = console_checks.Report()
    boots, threads = {}, []

    # The scenarios are shared out over guests that boot side by side: under
    # emulation each module load and unload takes a second or so.
    shares = share_out(SCENARIOS, MODULE_GUESTS)
    if "module" in parts:
        modules, loader, warnings, vermagic = prepare_module_guest(source, work / "module", kernel)
        for index, share in enumerate(shares):
            initramfs = guest_run.build_initramfs(work / "module", loader, modules,
                                                  guest_run.init_script(share), busybox,
                                                  name=f"module-{index}.cpio")
            threads.append(boot_in_thread(boots, f"module-{index}", kernel.zimage, initramfs,
                                          work / f"module-{index}-console.log", args.timeout,
                                          guest_run.ARMV7))
    if "userspace" in parts:
        if not args.armv7_build or not args.host_build or not args.stage or not args.board_sysroot:
            raise Failure("the user-space guest needs --armv7-build, --host-build, --stage and --board-sysroot")
        user_work = work / "userspace"
        user_work.mkdir(parents=True, exist_ok=True)
        initramfs, files = prepare_user_guest(source, args.armv7_build.resolve(), args.stage.resolve(),
                                              args.board_sysroot.resolve(), user_work, busybox,
                                              kernel.virtio_modules, wavs)
        disk, disk_options = out_disk(user_work)
        if args.shell:
            command = guest_run.ARMV7.command(kernel.zimage, initramfs, "x", "kmx.shell",
                                              disk_options)
            command[command.index("-serial") + 1] = "mon:stdio"
            return subprocess.run(command).returncode
        image_bytes = initramfs.stat().st_size
        print(f"board-vm: user-space image {image_bytes / 1e6:.1f} MB, "
              f"{sum(1 for _, d in files if '.so' in d)} shared libraries")
        threads.append(boot_in_thread(boots, "userspace", kernel.zimage, initramfs,
                                      work / "userspace-console.log", args.timeout,
                                      guest_run.ARMV7, "", disk_options))
        host_out, host_text = run_on_host(source, args.host_build.resolve(), work, wavs)
    prepared = time.monotonic()
    for thread in threads:
        thread.join()

    uname_lines = set()
    if "module" in parts:
        before = len(report.failures)
        report.check(not warnings, "kbuild warnings", "\n".join(warnings))
        for index, share in enumerate(shares):
            text, seconds, timed_out = boots[f"module-{index}"]
            uname = re.findall(r"@@ uname (.*)", text)
            uname_lines.update(uname)
            release = uname[0].split()[0] if uname else "?"
            report.check(vermagic.split()[:1] == [release] and "ARMv7" in vermagic,
                         f"vdec_snr_drv vermagic {vermagic!r} is not the guest kernel's ({release} ... ARMv7)")
            report.check(not timed_out, f"module guest {index} did not end within {args.timeout:.0f} s")
            console_checks.check_console(report, share, console_checks.parse_console(text))
            print(f"board-vm: module guest {index}: {len(share)} scenarios of the kernel boot test "
                  f"in {seconds:.1f} s")
        print(f"board-vm: module: {len(SCENARIOS)} scenarios, "
              f"{'passed' if len(report.failures) == before else 'FAILED'}; vermagic '{vermagic}'")
    if "userspace" in parts:
        text, seconds, timed_out = boots["userspace"]
        uname_lines.update(re.findall(r"@@ uname (.*)", text))
        before = len(report.failures)
        report.check(not timed_out, f"the user-space guest did not end within {args.timeout:.0f} s",
                     "\n".join(text.splitlines()[-30:]))
        report.check("@@ done" in text, "the user-space guest did not reach its end",
                     "\n".join(text.splitlines()[-30:]))
        trouble = [line for line in text.splitlines()
                   if "@@ " not in line and console_checks.TROUBLE.search(line)]
        report.check(not trouble, "the user-space guest's kernel reports trouble", "\n".join(trouble[:30]))
        guest_steps = check_steps(report, "guest", text, STEPS)
        host_steps = check_steps(report, "host", host_text, STEPS[:-1])
        guest_out = work / "guest-out"
        try:
            read_out_disk(user_work / "out.img", guest_out)
            for line in captures.compare(report, host_out, guest_out, wavs):
                print("board-vm: " + line)
        except Failure as error:
            report.check(False, str(error))
        for name in STEPS:
            print(f"board-vm: userspace step {name}: guest {' '.join(guest_steps.get(name, ['missing']))}, "
                  f"host {' '.join(host_steps.get(name, ['missing' if name != 'fault' else '-']))}")
        staged_steps = check_steps(report, "guest", text, STAGED_STEPS)
        for name in STAGED_STEPS:
            print(f"board-vm: userspace step {name}: guest {' '.join(staged_steps.get(name, ['missing']))}")
        check_staged_capture(report, guest_out / "staged-sink.wav", wavs)
        print(f"board-vm: userspace guest ran in {seconds:.1f} s, "
              f"{'passed' if len(report.failures) == before else 'FAILED'}")
    for line in sorted(uname_lines):
        print(f"board-vm: guest uname -rm: {line}")
    report.check(uname_lines and all(l.split()[-1] == "armv7l" for l in uname_lines),
                 f"the guest's machine is not armv7l: {sorted(uname_lines)}")

    print(f"board-vm: kernel {kernel.release} ({kernel.version}); prepare {prepared - started:.1f} s, "
          f"whole run {time.monotonic() - started:.1f} s; consoles in {work}")
    for failure in report.failures:
        print("FAIL " + failure)
    print(f"board-vm: {report.checks - len(report.failures)} checks passed, {len(report.failures)} failed")
    return 1 if report.failures else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (Failure, kernel_image.KernelError, module_build.BuildError,
            subprocess.CalledProcessError) as error:
        print(f"FAIL {error}")
        sys.exit(1)
