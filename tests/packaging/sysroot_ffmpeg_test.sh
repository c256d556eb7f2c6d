#!/usr/bin/env bash
# Where the armv7 build takes FFmpeg from, configure only, run from the
# source tree (scripts/test-armv7 runs it):
#   tests/packaging/sysroot_ffmpeg_test.sh WORK_DIR
# A made-up board sysroot holds an FFmpeg 4.2 (libswresample 3.5.100,
# libavutil 56.31.100: version headers, .pc files, ARM libraries with their
# sonames) at prefix /usr, a copy of it installed under a prefix of its own
# outside any sysroot (its .pc files name that path), and an FFmpeg 4.4 at
# prefix /opt/ffmpeg44 of the board. Each way of naming the FFmpeg must take
# the one it names; each way that would compile one FFmpeg's headers and link
# another's libraries must stop the configure with a message naming both.
# Debian's armhf FFmpeg 5.1 (libswresample 4.7.100) is the other one.
# Last, preset armv7-board without a sysroot must stop.
set -uo pipefail
work=$1
root=$work/sysroot
rm -rf "$work" && mkdir -p "$work"

# make_ffmpeg DIR PC_PREFIX SWR_VERSION AVUTIL_VERSION
make_ffmpeg() {
    local dir=$1 pc_prefix=$2 lib version major minor micro upper
    mkdir -p "$dir/lib/pkgconfig"
    for lib in libswresample:$3 libavutil:$4; do
        version=${lib#*:} lib=${lib%%:*}
        IFS=. read -r major minor micro <<<"$version"
        upper=$(tr '[:lower:]' '[:upper:]' <<<"$lib")
        mkdir -p "$dir/include/$lib"
        printf '#define %s_VERSION_MAJOR %s\n#define %s_VERSION_MINOR %s\n#define %s_VERSION_MICRO %s\n' \
            "$upper" "$major" "$upper" "$minor" "$upper" "$micro" >"$dir/include/$lib/version.h"
        # shellcheck disable=SC2016 # ${prefix} and the others are pkg-config's
        printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: %s\nDescription: a board'"'"'s FFmpeg\nVersion: %s\nLibs: -L${libdir} -l%s\nCflags: -I${includedir}\n' \
            "$pc_prefix" "$lib" "$version" "${lib#lib}" >"$dir/lib/pkgconfig/$lib.pc"
        arm-linux-gnueabihf-gcc -shared -nostdlib -Wl,-soname,"$lib.so.$major" -o "$dir/lib/$lib.so.$version" \
            -x c /dev/null || exit 1
        ln -s "$lib.so.$version" "$dir/lib/$lib.so"
    done
}
make_ffmpeg "$root/usr" /usr 3.5.100 56.31.100
make_ffmpeg "$root/opt/ffmpeg4" "$root/opt/ffmpeg4" 3.5.100 56.31.100
make_ffmpeg "$root/opt/ffmpeg44" /opt/ffmpeg44 3.9.100 56.70.100
: >"$root/usr/lib/libmi_ao.so"
: >"$root/usr/lib/libmi_sys.so"
debian=/usr/lib/arm-linux-gnueabihf/pkgconfig

# name | environment | cmake arguments | expected: the libswresample taken
# (library file, version) or "refused" and a text the message must hold
cases=(
    "PKG_CONFIG_LIBDIR|PKG_CONFIG_LIBDIR=$root/opt/ffmpeg4/lib/pkgconfig:$debian||$root/opt/ffmpeg4/lib 3.5.100"
    "PKG_CONFIG_SYSROOT_DIR|PKG_CONFIG_SYSROOT_DIR=$root|-DKMX_BOARD_SYSROOT=$root|$root/usr/lib 3.5.100"
    "KMX_BOARD_SYSROOT||-DKMX_BOARD_SYSROOT=$root|$root/usr/lib 3.5.100"
    "CMAKE_PREFIX_PATH||-DCMAKE_PREFIX_PATH=$root/opt/ffmpeg4|$root/opt/ffmpeg4/lib 3.5.100"
    "PKG_CONFIG_SYSROOT_DIR, stand-in without alsa|PKG_CONFIG_SYSROOT_DIR=$root||$root/usr/lib 3.5.100 KMX_MI_AO_ALSA=OFF: alsa-lib not found"
    "CMAKE_PREFIX_PATH inside KMX_BOARD_SYSROOT||-DKMX_BOARD_SYSROOT=$root -DCMAKE_PREFIX_PATH=$root/opt/ffmpeg44|$root/opt/ffmpeg44/lib 3.9.100"
    "CMAKE_PREFIX_PATH outside KMX_BOARD_SYSROOT||-DKMX_BOARD_SYSROOT=$root -DCMAKE_PREFIX_PATH=$root/opt/ffmpeg4|refused pkg-config puts the sysroot $root (PKG_CONFIG_SYSROOT_DIR) in front"
    "CMAKE_PREFIX_PATH outside PKG_CONFIG_SYSROOT_DIR|PKG_CONFIG_SYSROOT_DIR=$root|-DCMAKE_PREFIX_PATH=$root/opt/ffmpeg4|refused pkg-config puts the sysroot $root (PKG_CONFIG_SYSROOT_DIR) in front"
    "CMAKE_PREFIX_PATH of a staging tree, no sysroot||-DCMAKE_PREFIX_PATH=$root/usr|refused libswresample: the headers are of version 4.7.100 (/usr/include/arm-linux-gnueabihf/libswresample/version.h), but the library that would be linked, $root/usr/lib/libswresample.so, is libswresample.so.3"
    "PKG_CONFIG_LIBDIR of a staging tree, no sysroot|PKG_CONFIG_LIBDIR=$root/usr/lib/pkgconfig||refused libswresample: the headers are of version 4.7.100 (/usr/include/arm-linux-gnueabihf/libswresample/version.h), but libswresample.pc says 3.5.100"
)
configure() {
    local name=$1 env=$2 args=$3 build=$4
    # shellcheck disable=SC2086 # the fields are lists of words
    env -u PKG_CONFIG_LIBDIR -u PKG_CONFIG_SYSROOT_DIR -u PKG_CONFIG_PATH $env \
        cmake -S . -B "$build" --toolchain cmake/arm-linux-gnueabihf.cmake -DBUILD_TESTING=OFF $args \
        >"$build.log" 2>&1
    echo $? >"$build.rc"
}
i=0
for row in "${cases[@]}"; do
    IFS='|' read -r name env args want <<<"$row"
    configure "$name" "$env" "$args" "$work/build-$i" &
    i=$((i + 1))
done
wait

problems=0
i=0
for row in "${cases[@]}"; do
    IFS='|' read -r name env args want <<<"$row"
    build=$work/build-$i
    i=$((i + 1))
    rc=$(cat "$build.rc")
    if [ "${want%% *}" = refused ]; then
        text=${want#refused }
        if [ "$rc" -eq 0 ]; then
            echo "sysroot ffmpeg: $name: configured, but it mixes two FFmpegs" >&2; problems=1
        elif ! tr -s ' \n' ' ' <"$build.log" | grep -qF -- "$text"; then
            cat "$build.log"
            echo "sysroot ffmpeg: $name: refused, but without '$text'" >&2; problems=1
        else
            echo "sysroot ffmpeg: $name: refused: $text"
        fi
        continue
    fi
    read -r dir version status <<<"$want"
    if [ "$rc" -ne 0 ]; then
        cat "$build.log"
        echo "sysroot ffmpeg: $name: configure failed" >&2; problems=1; continue
    fi
    got=$(sed -n 's/^pkgcfg_lib_LIBSWRESAMPLE_swresample:FILEPATH=//p' "$build/CMakeCache.txt")
    got_version=$(sed -n 's/^LIBSWRESAMPLE_libswresample_VERSION:INTERNAL=//p' "$build/CMakeCache.txt")
    if [ "$got" != "$dir/libswresample.so" ] || [ "$got_version" != "$version" ]; then
        echo "sysroot ffmpeg: $name: took libswresample $got_version at $got, not $dir/libswresample.so" >&2
        problems=1
    elif ! grep -q "libKMX links $dir/libswresample.so.$version (libswresample.so.${version%%.*}, headers $version)" \
            "$build.log"; then
        grep 'libKMX' "$build.log"
        echo "sysroot ffmpeg: $name: the configure does not say what it links" >&2; problems=1
    elif [ -n "$status" ] && ! grep -qF -- "$status" "$build.log"; then
        echo "sysroot ffmpeg: $name: the configure does not say '$status'" >&2; problems=1
    else
        echo "sysroot ffmpeg: $name: libswresample $got_version from $dir${status:+; $status}"
    fi
done
# Preset armv7-board without its sysroot must stop and say what to set,
# not build against the host stand-in.
if env -u KMX_BOARD_SYSROOT cmake --preset armv7-board -B "$work/armv7-board" >"$work/armv7-board.log" 2>&1; then
    echo "sysroot ffmpeg: preset armv7-board configured without KMX_BOARD_SYSROOT" >&2; problems=1
elif ! grep -q "No board sysroot: set KMX_BOARD_SYSROOT" "$work/armv7-board.log"; then
    cat "$work/armv7-board.log"
    echo "sysroot ffmpeg: preset armv7-board without KMX_BOARD_SYSROOT: no word of what to set" >&2; problems=1
else
    echo "sysroot ffmpeg: preset armv7-board without KMX_BOARD_SYSROOT: refused, says what to set"
fi
[ $problems -eq 0 ] && [ -z "${KMX_KEEP:-}" ] && rm -rf "$work"
exit $problems
