#!/usr/bin/env python3
"""Boot test of vdec_snr_drv in Debian's kernel.

Installs what it needs (scripts/setup kernel), builds the stand-in sensor
framework and vdec_snr_drv with kbuild against Debian's headers, boots the
matching kernel under qemu-system-x86_64 (TCG) with both modules in an
initramfs, loads them with every scenario of scenarios.py and checks the
serial console.  Exit status 0 when every check passed.

    boot_test.py --work DIR [--source DIR] [--timeout SECONDS]
"""

import argparse
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # keep the source tree clean

import console_checks  # noqa: E402
import guest_run  # noqa: E402
import kernel_image  # noqa: E402
import module_build  # noqa: E402
from scenarios import SCENARIOS  # noqa: E402

SKIPPED = 77  # ctest's SKIP_RETURN_CODE

EXPECTED_PARMS = [
    "mclk:Assign MCLK (charp)",
    "chmap:VIF channel mapping (int)",
    "i2c_slave_id:sensor i2c slave id (int)",
    "hdr_lane_num:sensor output lane number (int)",
    "lane_num:sensor output lane number (int)",
]


def check_module_info(report, driver):
    info = module_build.module_info(driver)
    report.check(info.get("description") == ["Sensor_rn6752"],
                 f"vdec_snr_drv description is {info.get('description')}")
    report.check(info.get("license") == ["Proprietary"],
                 f"vdec_snr_drv licence is {info.get('license')}")
    report.check(sorted(info.get("parm", [])) == sorted(EXPECTED_PARMS),
                 "vdec_snr_drv parameters as modinfo lists them",
                 f"  found {info.get('parm')}\n  expected {EXPECTED_PARMS}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True, type=Path, help="folder for builds and logs")
    parser.add_argument("--source", type=Path, default=HERE.parent.parent, help="source tree")
    parser.add_argument("--timeout", type=float, default=150, help="seconds for the boot")
    args = parser.parse_args()
    source = args.source.resolve()
    work = args.work.resolve()
    if not (source / "sensor" / "Kbuild").exists():
        print(f"SKIP no vdec_snr_drv sources in {source / 'sensor'} yet")
        return SKIPPED
    work.mkdir(parents=True, exist_ok=True)

    started = time.monotonic()
    subprocess.run([str(source / "scripts" / "setup"), "kernel"], check=True)
    abi, version = kernel_image.headers_version()
    try:
        vmlinux = kernel_image.fetch_vmlinux(work / "cache", abi, version)
    except kernel_image.KernelError as error:
        print(f"{error}\nupgrading linux-headers-amd64 and trying again")
        kernel_image.upgrade_headers()
        abi, version = kernel_image.headers_version()
        vmlinux = kernel_image.fetch_vmlinux(work / "cache", abi, version)
    framework, driver, warnings = module_build.build_modules(source, work / "modules", abi)
    loader, loader_warnings = module_build.build_loader(source, work)
    warnings += loader_warnings
    prepared = time.monotonic()

    initramfs = guest_run.build_initramfs(work, loader, (framework, driver),
                                          guest_run.init_script(SCENARIOS))
    console_log = work / "console.log"
    try:
        text, boot_seconds, timed_out = guest_run.boot(vmlinux, initramfs, console_log,
                                                       args.timeout)
    finally:
        initramfs.unlink(missing_ok=True)

    report = console_checks.Report()
    report.check(not warnings, "kbuild warnings", "\n".join(warnings))
    check_module_info(report, driver)
    report.check(not timed_out, f"the guest did not end within {args.timeout:.0f} s")
    console_checks.check_console(report, SCENARIOS, console_checks.parse_console(text))

    print(f"kernel {abi} ({version}); {len(SCENARIOS)} scenarios; "
          f"prepare {prepared - started:.1f} s, boot {boot_seconds:.1f} s; console in {console_log}")
    for failure in report.failures:
        print("FAIL " + failure)
    print(f"{report.checks - len(report.failures)} checks passed, {len(report.failures)} failed")
    return 1 if report.failures else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (kernel_image.KernelError, module_build.BuildError,
            subprocess.CalledProcessError) as error:
        print(f"FAIL {error}")
        sys.exit(1)
