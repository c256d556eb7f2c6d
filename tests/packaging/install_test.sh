#!/bin/sh
# A host install as a client's developer meets it:
#   install_test.sh BUILD_DIR SOURCE_DIR [FFMPEG_LIBDIRS]
# installs the build into a DESTDIR, checks what lands there, runs the
# installed programs, builds examples/tone.c from the installed files alone,
# once through pkg-config (the DESTDIR taken as a sysroot) and once through
# find_package(KMX), and plays it and examples/tone.py (ctypes) through the
# installed KMXService. Runs in the caller's /dev/shm: ctest runs it inside a
# private one (scripts/test).
set -u
build=$1
source=$2
# The FFmpeg the build linked, wherever it lies: the loader's business, as on a board.
[ -z "${3:-}" ] || export LD_LIBRARY_PATH="$3${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
# Not the configured prefix: what is installed must follow --prefix.
prefix=/opt/kmx

work=$(mktemp -d)
service_pid=""
cleanup() {
    [ -z "$service_pid" ] || { kill -TERM "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null; }
    rm -rf "$work"
}
trap cleanup EXIT
stage=$work/stage
failures=0
fail() { echo "install: $*" >&2; failures=$((failures + 1)); }

DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; exit 1; }
root=$stage$prefix
for f in bin/KMXService bin/KMXTool lib/libKMX.so lib/libmi_ao.so include/kmx.h lib/pkgconfig/kmx.pc \
    lib/cmake/KMX/KMXConfig.cmake lib/cmake/KMX/KMXConfigVersion.cmake lib/cmake/KMX/KMXTargets.cmake \
    share/man/man1/KMXTool.1 share/man/man8/KMXService.8; do
    [ -e "$root/$f" ] || fail "$prefix/$f is not installed"
done
soname=$(readelf -d "$root/lib/libKMX.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libKMX.so ] || fail "libKMX's soname is '$soname', not libKMX.so"
readelf -d "$root/lib/libKMX.so" | grep -q 'NEEDED.*libmi_ao' && fail "libKMX.so needs libmi_ao: its clients would too"
readelf -d "$root/bin/KMXTool" "$root/bin/KMXService" "$root/lib/libKMX.so" | grep -q "$build" &&
    fail "an installed file has a run path into the build tree"

# The installed programs run from the DESTDIR without LD_LIBRARY_PATH or ldconfig.
for program in KMXTool KMXService; do
    out=$("$root/bin/$program" --version 2>&1) || fail "$program --version failed: $out"
    echo "$out" | grep -qx "$program [0-9][0-9.]*" || fail "$program --version printed '$out'"
done
"$root/bin/KMXTool" --help >/dev/null 2>&1 || fail "the installed KMXTool --help failed"

# pkg-config, with the DESTDIR as the sysroot a cross build would give.
pc() {
    PKG_CONFIG_SYSROOT_DIR=$stage PKG_CONFIG_LIBDIR=$root/lib/pkgconfig:$(pkg-config --variable pc_path pkg-config) \
        pkg-config "$@"
}
flags=$(pc --cflags --libs kmx) || fail "pkg-config --cflags --libs kmx failed"
echo "$flags" | grep -q -- "-I$root/include" || fail "pkg-config's flags lack -I$root/include: $flags"
echo "$flags" | grep -q -- "-L$root/lib" || fail "pkg-config's flags lack -L$root/lib: $flags"
grep -qx "prefix=$prefix" "$root/lib/pkgconfig/kmx.pc" || fail "kmx.pc's prefix is not $prefix"
[ "$(pc --modversion kmx)" = "$(sed -n 's/^Version: //p' "$root/lib/pkgconfig/kmx.pc")" ] || fail "kmx's version"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -Werror -o "$work/tone_pc" "$source/examples/tone.c" $flags -pthread -lm \
    >"$work/cc.log" 2>&1 || { cat "$work/cc.log" >&2; fail "tone.c does not build with pkg-config's flags"; }

# find_package(KMX) from the installed package.
cmake -S "$source/examples" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$root" -DCMAKE_C_FLAGS=-Werror \
    >"$work/cmake.log" 2>&1 && cmake --build "$work/cmake-build" >>"$work/cmake.log" 2>&1 ||
    { cat "$work/cmake.log" >&2; fail "examples/ does not build with find_package(KMX)"; }

# Both clients play a tone through the installed service. They are linked
# without a run path; finding the DESTDIR's libraries is the loader's job.
export MI_AO_SINK="wav:$work/handed.wav" MI_AO_SPEED=4 MI_AO_CONTROL="kmx-install-test-$$"
"$root/bin/KMXService" >"$work/service.log" 2>&1 &
service_pid=$!
n=0
until grep -q 'vemo KMXService started' "$work/service.log" && [ -e /dev/shm/audio-manager ]; do
    n=$((n + 1)); [ $n -lt 100 ] || { fail "the installed KMXService did not start"; break; }
    sleep 0.05
done
sleep 0.2
for client in "$work/tone_pc" "$work/cmake-build/kmx_tone"; do
    [ -x "$client" ] || continue
    out=$(LD_LIBRARY_PATH=$root/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$client" 1 0.5 440 2>&1) || fail "${client##*/} failed: $out"
    echo "$out" | grep -q "played 0.50 s of 440 Hz into channel 1" || fail "${client##*/} printed '$out'"
done
# The Python client over ctypes, beside them: it needs no build.
out=$(LD_LIBRARY_PATH=$root/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} python3 "$source/examples/tone.py" 1 0.5 440 2>&1) ||
    fail "tone.py failed: $out"
echo "$out" | grep -q "played 0.50 s of 440 Hz into channel 1" || fail "tone.py printed '$out'"
kill -TERM "$service_pid"; wait "$service_pid"; service_pid=""
# 3 × 0.5 s at 11025 Hz, as the service handed it on (silence between is not counted).
if command -v sox >/dev/null; then
    peak=$(sox "$work/handed.wav" -n stat 2>&1 | sed -n 's/^Maximum amplitude: *//p')
    freq=$(sox "$work/handed.wav" -n stat 2>&1 | sed -n 's/^Rough   frequency: *//p')
    awk -v p="$peak" 'BEGIN { exit !(p > 0.4 && p < 0.6) }' || fail "the tone's peak is $peak, expected 0.5"
    awk -v f="$freq" 'BEGIN { exit !(f > 300 && f < 600) }' || fail "the tone's rough frequency is $freq Hz"
fi
echo "install: tone peak $peak, rough frequency $freq Hz"
rm -f "/dev/shm/$MI_AO_CONTROL"

[ "$failures" -eq 0 ] || exit 1
echo "install: $prefix under DESTDIR holds a working service, tool and client library"
