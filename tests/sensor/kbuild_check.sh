#!/usr/bin/env bash
# Builds vdec_snr_drv with kbuild against Debian's kernel headers (the
# version that linux-headers-amd64 depends on) with W=1, warnings as errors
# and declarations after statements flagged (Linux 4.9 builds as gnu89;
# newer kernels no longer warn about them), and checks the module
# information that modinfo shows.
#   kbuild_check.sh SENSOR_DIR WORK_DIR
# Exit 77 (skipped) when the headers are not installed.
set -euo pipefail
sensor_dir=$1
work_dir=$2

depends=$(dpkg-query -W -f='${Depends}' linux-headers-amd64 2>/dev/null || true)
release=$(sed -n 's/.*linux-headers-\([^ ,]*\).*/\1/p' <<<"$depends")
kdir=/usr/src/linux-headers-$release
if [ -z "$release" ] || [ ! -f "$kdir/Makefile" ]; then
    echo "kbuild_check: linux-headers-amd64 is not installed (scripts/setup kernel)"
    exit 77
fi

# kbuild writes its objects beside the sources: build a copy.
rm -rf "$work_dir"
mkdir -p "$work_dir"
cp "$sensor_dir"/Kbuild "$sensor_dir"/Makefile "$sensor_dir"/*.c "$sensor_dir"/*.h "$work_dir"/

# The framework is not on this machine: its symbols stay for the loader
# (NO_FRAMEWORK=1), and modpost must name exactly those and nothing else.
# The tree is given as KERNEL_SRC, as Yocto's module class gives it.
log=$work_dir/build.log
if ! make -C "$work_dir" KERNEL_SRC="$kdir" NO_FRAMEWORK=1 W=1 WERROR=1 KCFLAGS=-Wdeclaration-after-statement \
        >"$log" 2>&1; then
    cat "$log"
    echo "kbuild_check: the kbuild build failed"
    exit 1
fi
framework_symbols="CamOsMemAlloc CamOsMemRelease CamOsMsSleep CamOsPrintf DrvRegisterSensorDriverEx
DrvRegisterSensorI2CSlaveID DrvSensorHandleVer DrvSensorI2CVer DrvSensorIFVer DrvSensorRelease"
undefined=$(sed -n 's/^WARNING: modpost: "\([^"]*\)" .* undefined!$/\1/p' "$log" | sort | tr '\n' ' ')
expected=$(tr ' ' '\n' <<<"$framework_symbols" | sed '/^$/d' | sort | tr '\n' ' ')
fail=0
if [ "$undefined" != "$expected" ]; then
    echo "kbuild_check: undefined symbols: $undefined"
    echo "kbuild_check: expected exactly:  $expected"
    fail=1
fi
# Any other warning, from the compiler or from modpost, is an error.
if grep -v -e '^WARNING: modpost: "[A-Za-z0-9_]*" .* undefined!$' "$log" | grep -i -e 'warning' -e 'error'; then
    echo "kbuild_check: the build printed warnings"
    fail=1
fi

ko=$work_dir/vdec_snr_drv.ko
expect_field() {
    local field=$1 want=$2 got
    got=$(modinfo -F "$field" "$ko")
    if [ "$got" != "$want" ]; then
        printf 'kbuild_check: modinfo %s:\n  got:  %s\n  want: %s\n' "$field" "$got" "$want"
        fail=1
    fi
}
expect_field description "Sensor_rn6752"
expect_field license "Proprietary"
expect_field depends ""
expect_field parm "mclk:Assign MCLK (charp)
chmap:VIF channel mapping (int)
i2c_slave_id:sensor i2c slave id (int)
hdr_lane_num:sensor output lane number (int)
lane_num:sensor output lane number (int)"

# The load and unload functions are the module's init and exit entries.
for entry in init_module cleanup_module; do
    if ! nm "$ko" | grep -q " T $entry\$"; then
        echo "kbuild_check: $entry missing from the module"
        fail=1
    fi
done

# modules_install as a packager runs it: into a staging root, under a
# folder of one's own.
stage=$work_dir/stage
if ! make -C "$work_dir" KERNEL_SRC="$kdir" INSTALL_MOD_PATH="$stage" INSTALL_MOD_DIR=kmx modules_install \
        >"$work_dir/install.log" 2>&1; then
    cat "$work_dir/install.log"
    echo "kbuild_check: modules_install failed"
    fail=1
elif [ ! -f "$stage/lib/modules/$release/kmx/vdec_snr_drv.ko" ]; then
    echo "kbuild_check: modules_install put no lib/modules/$release/kmx/vdec_snr_drv.ko under $stage:"
    find "$stage" -type f
    fail=1
fi

[ "$fail" -eq 0 ] && echo "kbuild_check: vdec_snr_drv.ko built against $release; modinfo as expected"
exit "$fail"
