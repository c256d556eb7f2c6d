# Helpers shared by the scripts; sourced, not run.

step() { printf '\n==== %s ====\n' "$*"; }

# Parallel compile jobs: one per processor, but no more than the memory
# available allows at about 256 MB a job (KMX_JOBS sets it outright).
build_jobs() {
    local cpus mem_mb jobs
    cpus=$(nproc)
    mem_mb=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo 2>/dev/null || echo 0)
    jobs=$cpus
    if [ "${mem_mb:-0}" -gt 0 ] && [ $((mem_mb / 256)) -lt "$jobs" ]; then jobs=$((mem_mb / 256)); fi
    [ "$jobs" -ge 1 ] || jobs=1
    echo "${KMX_JOBS:-$jobs}"
}

build_preset() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" --parallel "$(build_jobs)"
}

# Fails unless every C++ file of the shipped directories in BUILD's
# compile_commands.json was compiled as C++17 with warnings as errors.
check_shipped_cxx17() {
    python3 - "$1/compile_commands.json" <<'PY'
import json, os, sys
shipped = ("common/", "service/", "libkmx/", "tool/", "platform/mi_ao/")
entries = [e for e in json.load(open(sys.argv[1])) if e["file"].endswith(".cpp")
           and os.path.relpath(e["file"]).startswith(shipped)]
bad = [e["file"] for e in entries if not ("-std=c++17" in e["command"] and "-Werror" in e["command"])]
if not entries:
    bad = ["(no shipped file in " + sys.argv[1] + ")"]
for f in bad:
    print("not built as C++17 with -Werror:", f, file=sys.stderr)
sys.exit(1 if bad else 0)
PY
}

# Runs a command with a private /dev/shm when the machine allows it (root, or
# unprivileged user namespaces), so that tests never meet the "audio-manager"
# area of a service that runs on this machine, nor each other's.
in_private_shm() {
    local mount='mount -t tmpfs -o mode=1777 kmx-test-shm /dev/shm && exec "$@"'
    if [ "$(id -u)" -eq 0 ] && unshare -m --propagation private true 2>/dev/null; then
        unshare -m --propagation private sh -c "$mount" sh "$@"
    elif unshare -rm --propagation private true 2>/dev/null; then
        unshare -rm --propagation private sh -c "$mount" sh "$@"
    else
        "$@"
    fi
}

# The e2e tests share the fixed name "audio-manager", so one ctest runs them
# one at a time. They run in shards instead, side by side, each a ctest of
# its own with a /dev/shm of its own; the logs follow in order, and any
# shard's failure fails the run.
#   run_e2e_shards SHARDS CTEST_ARGS...
run_e2e_shards() {
    local shards=$1 logs i failed=0
    shift
    logs=$(mktemp -d)
    for i in $(seq 1 "$shards"); do
        in_private_shm ctest -L e2e -I "$i,,$shards" "$@" > "$logs/$i" 2>&1 &
    done
    for i in $(seq 1 "$shards"); do
        wait -n || failed=1
    done
    for i in $(seq 1 "$shards"); do
        echo "e2e shard $i of $shards"
        cat "$logs/$i"
    done
    rm -rf "$logs"
    return $failed
}

# The board's files as an integrator builds them (a Buildroot cmake-package's
# configure: the toolchain, prefix /usr, BUILD_TESTING=OFF, BUILD_SHARED_LIBS=ON
# and nothing else of ours but the board sysroot and the BusyBox init
# script), installed into a staging tree:
#   build_board_stage SYSROOT BUILD_DIR STAGE_DIR
# SYSROOT holds the board's usr/lib/libmi_ao.so and libmi_sys.so.
build_board_stage() {
    local sysroot=$1 build=$2 stage=$3
    rm -rf "$build" "$stage"
    cmake -S . -B "$build" --toolchain cmake/arm-linux-gnueabihf.cmake -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS=ON -DKMX_BOARD_SYSROOT="$sysroot" \
        -DKMX_INSTALL_SYSV_INIT=ON -DKMX_SYSV_INIT_NAME=S60kmxservice >"$build.log" 2>&1 ||
        { cat "$build.log" >&2; echo "build_board_stage: configure failed" >&2; return 1; }
    cmake --build "$build" --parallel "$(build_jobs)" >>"$build.log" 2>&1 ||
        { cat "$build.log" >&2; echo "build_board_stage: build failed" >&2; return 1; }
    DESTDIR=$stage cmake --install "$build" >>"$build.log" 2>&1 ||
        { cat "$build.log" >&2; echo "build_board_stage: install failed" >&2; return 1; }
}

# A board sysroot made here, for builds that link "the board's" libraries:
# the ARM MI_AO stand-in of ARMV7_BUILD as its libmi_ao.so, empty ARM
# libraries without a soname as its libmi_sys.so and libcam_os_wrapper.so.
#   make_board_sysroot ARMV7_BUILD SYSROOT
make_board_sysroot() {
    local lib
    rm -rf "$2" && mkdir -p "$2/usr/lib"
    cp "$1/platform/mi_ao/libmi_ao.so" "$2/usr/lib/"
    for lib in mi_sys cam_os_wrapper; do
        arm-linux-gnueabihf-gcc -shared -o "$2/usr/lib/lib$lib.so" -x c /dev/null || return 1
    done
}
