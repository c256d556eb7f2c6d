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
