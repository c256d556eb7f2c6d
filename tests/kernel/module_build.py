"""kbuild of the stand-in framework and of vdec_snr_drv against Debian's
headers, each in a copy of its sources so that the source tree stays clean.
The driver is built apart, with the framework's Module.symvers."""

import os
import shutil
import subprocess

from scenarios import DRIVER, FRAMEWORK


class BuildError(Exception):
    pass


def kbuild(kernel_dir, folder, *variables):
    """Runs kbuild's modules target in folder with W=1 against the prepared
    tree kernel_dir; returns its output. Declarations after statements are
    flagged too: the board's Linux 4.9 builds as gnu89, and newer kernels no
    longer warn about them."""
    command = ["make", "-C", str(kernel_dir), f"M={folder}", "W=1",
               "KCFLAGS=-Wdeclaration-after-statement", f"-j{os.cpu_count() or 1}", *variables,
               "modules"]
    result = subprocess.run(command, capture_output=True, text=True)
    output = result.stdout + result.stderr
    if result.returncode != 0:
        raise BuildError(f"kbuild in {folder} failed:\n{output}")
    return output


def warnings_in(output):
    return [line for line in output.splitlines() if "warning:" in line]


def build_modules(source_dir, work, kernel_abi, kernel_dir=None, variables=()):
    """Returns (framework .ko, driver .ko, compiler warnings). kernel_dir
    defaults to the installed headers of kernel_abi; variables (e.g. ARCH=arm,
    CROSS_COMPILE=...) go to both builds."""
    kernel_dir = kernel_dir or f"/lib/modules/{kernel_abi}/build"
    framework_src = work / "framework"
    driver_src = work / "sensor"
    for src, dst in ((source_dir / "tests" / "kernel" / "framework", framework_src),
                     (source_dir / "sensor", driver_src)):
        shutil.rmtree(dst, ignore_errors=True)
        shutil.copytree(src, dst)
    output = kbuild(kernel_dir, framework_src, f"SENSOR_INCLUDE={driver_src}", *variables)
    output += kbuild(kernel_dir, driver_src, "WERROR=1",
                     f"KBUILD_EXTRA_SYMBOLS={framework_src / 'Module.symvers'}", *variables)
    modules = (framework_src / f"{FRAMEWORK}.ko", driver_src / f"{DRIVER}.ko")
    for module in modules:
        if not module.exists():
            raise BuildError(f"kbuild made no {module}")
    return modules[0], modules[1], warnings_in(output)


def build_loader(source_dir, work, compiler="gcc"):
    """The guest's static load_module program."""
    loader = work / "load_module"
    command = [compiler, "-static", "-O2", "-Wall", "-Wextra", "-Wconversion", "-o", str(loader),
               str(source_dir / "tests" / "kernel" / "guest" / "load_module.c")]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise BuildError(f"building load_module failed:\n{result.stderr}")
    return loader, warnings_in(result.stderr)


def module_info(module):
    """modinfo's fields of a .ko, each a list of values."""
    result = subprocess.run(["modinfo", str(module)], capture_output=True, text=True,
                            check=True)
    info = {}
    for line in result.stdout.splitlines():
        key, _, value = line.partition(":")
        info.setdefault(key.strip(), []).append(value.strip())
    return info

