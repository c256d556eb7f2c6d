"""Debian's kernel for 32-bit ARM (the armhf "armmp" flavour) for the board
VM: its zImage, the virtio modules the guest needs, and a kbuild tree for
out-of-tree modules made of its headers package and this machine's
linux-kbuild (the same version), so that modules get the kernel's own
vermagic and symbol versions."""

import fcntl
import os
import re
import subprocess
from dataclasses import dataclass
from pathlib import Path

import kernel_image

# Modules of the image package that the guest loads to see its output disk.
VIRTIO_MODULES = ("drivers/virtio/virtio_mmio.ko", "drivers/block/virtio_blk.ko")
FLAVOUR = "armmp"


@dataclass
class ArmKernel:
    release: str          # e.g. 6.1.0-59-armmp
    version: str          # the Debian package version
    zimage: Path
    build_dir: Path       # kbuild tree (make -C)
    virtio_modules: list  # .ko files, in load order


def debian_release():
    """(release, version) of the armmp kernel that matches the installed
    linux-headers-amd64: the same source package, so this machine's
    linux-kbuild (host tools and scripts) is the one its headers expect."""
    abi, version = kernel_image.headers_version()
    release = re.sub(r"-amd64$", f"-{FLAVOUR}", abi)
    kbuild = Path(f"/usr/lib/linux-kbuild-{'.'.join(release.split('.')[:2])}")
    if not (kbuild / "scripts").is_dir():
        raise kernel_image.KernelError(f"{kbuild} is missing (linux-kbuild of linux-headers-amd64)")
    return release, version


def _extract(deb, root):
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)


def fetch(cache_dir, release, version):
    """The armmp kernel, fetched with apt-get download on first use and kept
    under cache_dir/<release>_<version>; concurrent runs share it under a
    lock."""
    cache = Path(cache_dir) / f"{release}_{version}"
    cache.mkdir(parents=True, exist_ok=True)
    root = cache / "root"
    series = ".".join(release.split(".")[:2])
    build_dir = root / "usr" / "src" / f"linux-headers-{release}"
    zimage = cache / "zImage"
    modules = [cache / Path(m).name for m in VIRTIO_MODULES]
    kernel = ArmKernel(release, version, zimage, build_dir, modules)
    with open(cache / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if (cache / ".complete").exists():
            return kernel
        for package in (f"linux-image-{release}", f"linux-headers-{release}"):
            for deb in cache.glob("*.deb"):
                deb.unlink()
            debs = kernel_image.download_package(cache, f"{package}:armhf={version}")
            if not debs:
                raise kernel_image.KernelError(f"apt-get download {package}:armhf={version} gave no package")
            if package.startswith("linux-image"):
                unpacked = cache / "image"
                subprocess.run(["rm", "-rf", str(unpacked)], check=True)
                _extract(debs[0], unpacked)
                os.replace(unpacked / "boot" / f"vmlinuz-{release}", zimage)
                for module, target in zip(VIRTIO_MODULES, modules):
                    os.replace(unpacked / "lib" / "modules" / release / "kernel" / module, target)
                subprocess.run(["rm", "-rf", str(unpacked)], check=True)
            else:
                _extract(debs[0], root)
            debs[0].unlink()
        # The headers' scripts and tools are symbolic links into linux-kbuild,
        # relative to /usr/src: this machine's copy of the same version.
        (root / "usr" / "lib").mkdir(parents=True, exist_ok=True)
        link = root / "usr" / "lib" / f"linux-kbuild-{series}"
        if not link.is_symlink():
            link.symlink_to(f"/usr/lib/linux-kbuild-{series}")
        if not (build_dir / "Makefile").exists():
            raise kernel_image.KernelError(f"linux-headers-{release} has no Makefile in {build_dir}")
        (cache / ".complete").write_text(f"{release} {version}\n")
    return kernel


def kbuild_variables():
    """What make needs to build for this kernel from here."""
    return ("ARCH=arm", "CROSS_COMPILE=arm-linux-gnueabihf-")
