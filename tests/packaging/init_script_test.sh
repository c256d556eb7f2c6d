#!/bin/sh
# The SysV/BusyBox init script against the real KMXService:
#   init_script_test.sh TEMPLATE KMXSERVICE [SHELL]
# start, a second start, status, stop (which waits for the exit), restart,
# and a service that died leaving its pid file. Runs in the caller's
# /dev/shm: ctest runs it inside a private one (scripts/test).
set -u
template=$1
binary=$2
shell=${3:-sh}

work=$(mktemp -d)
trap 'kill -KILL $(cat "$work/pid" 2>/dev/null) 2>/dev/null; rm -rf "$work"' EXIT
sed "s|@KMX_SERVICE_BINARY@|$binary|" "$template" >"$work/KMXService"
cat >"$work/defaults" <<DEFAULTS
PIDFILE=$work/pid
LOGFILE=$work/log
STOP_TIMEOUT=5
DEFAULTS
export KMXSERVICE_DEFAULTS="$work/defaults" MI_AO_SINK=null MI_AO_CONTROL="kmx-init-test-$$"

failures=0
fail() { echo "init script ($shell): $*" >&2; failures=$((failures + 1)); }
run() { $shell "$work/KMXService" "$@" >"$work/out" 2>&1; }
expect_status() {
    want=$1; shift
    run "$@"; got=$?
    [ "$got" -eq "$want" ] || fail "'$*' exited $got, expected $want: $(cat "$work/out")"
}
pid_of_service() { cat "$work/pid" 2>/dev/null; }
area_exists() { [ -e /dev/shm/audio-manager ]; }

expect_status 3 status
expect_status 0 stop
expect_status 0 start
first=$(pid_of_service)
[ -n "$first" ] && kill -0 "$first" 2>/dev/null || fail "no running service after start"
[ "$(cat "/proc/$first/comm" 2>/dev/null)" = KMXService ] || fail "pid $first is not KMXService"
area_exists || fail "the service made no area"
expect_status 0 status
grep -q "is running (pid $first)" "$work/out" || fail "status does not name pid $first: $(cat "$work/out")"
expect_status 0 start
grep -q "already running" "$work/out" || fail "a second start did not say it runs: $(cat "$work/out")"
[ "$(pid_of_service)" = "$first" ] || fail "a second start changed the pid"

expect_status 0 stop
# stop returns only once the process has ended and released the area.
kill -0 "$first" 2>/dev/null && fail "stop returned while pid $first still runs"
area_exists && fail "the area remains after stop"
[ -e "$work/pid" ] && fail "the pid file remains after stop"
grep -q "vemo KMXService exited" "$work/log" || fail "the log lacks the service's last line: $(cat "$work/log")"
expect_status 3 status

expect_status 0 restart
second=$(pid_of_service)
kill -0 "$second" 2>/dev/null || fail "restart from stopped left nothing running"
expect_status 0 restart
third=$(pid_of_service)
[ "$third" != "$second" ] && kill -0 "$third" 2>/dev/null || fail "restart did not start a new service"
kill -0 "$second" 2>/dev/null && fail "restart left the old service running"

# A service killed without its shutdown: status says so, stop cleans up.
kill -KILL "$third"
while kill -0 "$third" 2>/dev/null; do sleep 0.1; done
expect_status 1 status
expect_status 0 stop
[ -e "$work/pid" ] && fail "stop left the stale pid file"
expect_status 2 frobnicate
rm -f /dev/shm/audio-manager "/dev/shm/$MI_AO_CONTROL"

[ "$failures" -eq 0 ] || exit 1
echo "init script ($shell): start, stop, restart and status behave"
