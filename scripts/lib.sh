# Helpers shared by the scripts; sourced, not run.

step() { printf '\n==== %s ====\n' "$*"; }

build_preset() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" --parallel "$(nproc)"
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
