#!/usr/bin/env bash
# The build option that links the board's own libmi_ao and libmi_sys from a
# sysroot, configured as an integrator does (build_board_stage in
# scripts/lib.sh: a Buildroot package's configure, BUILD_TESTING=OFF and no
# other option of ours), over a sysroot made here (make_board_sysroot: the ARM
# stand-in of ARMV7_BUILD as its libmi_ao.so). The programs must link, need
# those libraries by name (never by a path into this machine), and no
# stand-in is built; then its install is checked as the board build's is.
#   board_sysroot_test.sh SOURCE_DIR ARMV7_BUILD WORK_DIR
set -uo pipefail
source=$1
armv7=$2
work=$3
cd "$source" || exit 1
# shellcheck source=scripts/lib.sh
. scripts/lib.sh
rm -rf "$work" && mkdir -p "$work"
board=$work/build
root=$work/sysroot
problems=0
make_board_sysroot "$armv7" "$root" || exit 1
build_board_stage "$root" "$board" "$board-stage" || exit 1
grep -E '^-- (BUILD_TESTING|KMX_BUILD_BENCHMARKS)=' "$board.log" | sed 's/^-- /board sysroot: /'
[ ! -e "$board/platform/mi_ao/libmi_ao.so" ] ||
    { echo "board sysroot: the host stand-in was built" >&2; problems=1; }
for prog in "$board/service/KMXService" "$board/tool/KMXTool"; do
    [ -e "$armv7/${prog#"$board/"}" ] || continue
    [ -x "$prog" ] || { echo "board sysroot: $prog was not built" >&2; problems=1; continue; }
    needed=$(readelf -d "$prog" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    for lib in libmi_ao.so libmi_sys.so libcam_os_wrapper.so; do
        grep -qx "$lib" <<<"$needed" ||
            { echo "board sysroot: ${prog##*/} does not need $lib" >&2; problems=1; }
    done
    ! grep -q / <<<"$needed" ||
        { echo "board sysroot: ${prog##*/} needs a library by path" >&2; problems=1; }
    echo "board sysroot: ${prog##*/} needs $(tr '\n' ' ' <<<"$needed")"
done
[ $problems -eq 0 ] || exit 1
# The integrator's build installs as cleanly as the board build.
"$source/tests/packaging/board_install_test.sh" "$board" "$source"
