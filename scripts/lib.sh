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
