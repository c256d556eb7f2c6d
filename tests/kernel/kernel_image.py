"""Debian's kernel for the boot test: the version that the installed headers
meta-package points at, and the uncompressed vmlinux of the matching image."""

import fcntl
import lzma
import os
import re
import subprocess
from pathlib import Path

XZ_MAGIC = b"\xfd7zXZ\x00"
ELF_MAGIC = b"\x7fELF"


class KernelError(Exception):
    pass


def headers_version():
    """Returns (abi name, package version) of the kernel that linux-headers-amd64
    depends on, e.g. ("6.1.0-59-amd64", "6.1.195-1")."""
    depends = subprocess.run(
        ["dpkg-query", "-W", "-f=${Depends}", "linux-headers-amd64"],
        check=True, capture_output=True, text=True).stdout
    match = re.search(r"linux-headers-(\S+)\s*\(=\s*([^)\s]+)\)", depends)
    if not match:
        raise KernelError(f"cannot read the kernel version from linux-headers-amd64: {depends!r}")
    abi, version = match.groups()
    build_dir = Path(f"/lib/modules/{abi}/build")
    if not (build_dir / "Makefile").exists():
        raise KernelError(f"linux-headers-{abi} is not installed ({build_dir} has no Makefile)")
    return abi, version


def extract_vmlinux(bzimage):
    """The ELF kernel inside a bzImage: Debian compresses it with xz, so the
    first xz stream in the file decompresses to it (trailing bytes ignored)."""
    start = bzimage.find(XZ_MAGIC)
    if start < 0:
        raise KernelError("no xz stream in the kernel image")
    decompressor = lzma.LZMADecompressor(format=lzma.FORMAT_XZ)
    elf = decompressor.decompress(bzimage[start:])
    if not elf.startswith(ELF_MAGIC):
        raise KernelError("the kernel image's xz stream is not an ELF file")
    return elf


def download_package(folder, package):
    """apt-get download into folder; updates the package lists once when the
    version is not in them (a machine whose lists are older than its headers)."""
    command = ["apt-get", "-o", "DPkg::Lock::Timeout=300", "download", package]
    result = subprocess.run(command, cwd=folder, capture_output=True, text=True)
    if result.returncode != 0:
        subprocess.run(["apt-get", "-o", "DPkg::Lock::Timeout=300", "update", "-qq"],
                       capture_output=True, check=False)
        result = subprocess.run(command, cwd=folder, capture_output=True, text=True)
    if result.returncode != 0:
        raise KernelError(f"apt-get download {package} failed:\n{result.stderr}")
    return list(Path(folder).glob("*.deb"))


def upgrade_headers():
    """Installs the newest linux-headers-amd64: when Debian has replaced the
    kernel of the installed headers, its image can no longer be fetched."""
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    apt = sudo + ["apt-get", "-o", "DPkg::Lock::Timeout=600"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(apt + ["update", "-qq"], check=True, env=env)
    subprocess.run(apt + ["install", "-y", "-qq", "--no-install-recommends", "linux-headers-amd64"],
                   check=True, env=env)


def fetch_vmlinux(cache_dir, abi, version):
    """Path of the cached vmlinux for this kernel; fetches the image package
    with apt-get download on first use. Concurrent runs share the cache under
    a lock."""
    cache = Path(cache_dir) / f"{abi}_{version}"
    cache.mkdir(parents=True, exist_ok=True)
    vmlinux = cache / "vmlinux"
    with open(cache / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if vmlinux.exists():
            return vmlinux
        package = f"linux-image-{abi}"
        debs = download_package(cache, f"{package}={version}")
        if not debs:
            raise KernelError(f"apt-get download {package}={version} gave no package")
        tar = subprocess.run(
            f"dpkg-deb --fsys-tarfile '{debs[0]}' | tar -xO --wildcards './boot/vmlinuz-*'",
            shell=True, cwd=cache, capture_output=True)
        for deb in debs:
            deb.unlink()
        if tar.returncode != 0 or not tar.stdout:
            raise KernelError(f"no /boot/vmlinuz in {package}: {tar.stderr.decode(errors='replace')}")
        partial = cache / "vmlinux.partial"
        partial.write_bytes(extract_vmlinux(tar.stdout))
        os.replace(partial, vmlinux)
        return vmlinux
