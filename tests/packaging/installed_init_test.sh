#!/bin/sh
# The init script and the systemd unit as `cmake --install` writes them:
#   installed_init_test.sh BUILD_DIR INIT_NAME [FFMPEG_LIBDIRS]
# 1. where they land and which KMXService they name, for prefixes whose
#    SYSCONFDIR GNUInstallDirs puts elsewhere (DESTDIR installs, --component
#    Init, which installs both whatever the options say);
# 2. installed into a prefix of their own (no DESTDIR, so that the paths in
#    them are real), the script starts, reports and stops the installed
#    KMXService, and systemd-analyze accepts the unit.
# Runs in the caller's /dev/shm: ctest runs it inside a private one.
set -u
build=$1
name=$2
[ -z "${3:-}" ] || export LD_LIBRARY_PATH="$3${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

work=$(mktemp -d)
trap 'kill -KILL $(cat "$work/pid" 2>/dev/null) 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "installed init: $*" >&2; failures=$((failures + 1)); }

# prefix | where the script lands (under DESTDIR)
for row in "/usr|/etc/init.d" "/opt/kmx|/etc/opt/kmx/init.d" "/usr/local|/usr/local/etc/init.d" "/|/etc/init.d"; do
    prefix=${row%%|*}
    dir=${row#*|}
    stage=$work/stage
    rm -rf "$stage"
    DESTDIR=$stage cmake --install "$build" --component Init --prefix "$prefix" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log" >&2; fail "install --component Init --prefix $prefix failed"; continue; }
    binary=$(echo "$prefix/bin/KMXService" | sed 's|//*|/|g')
    script=$stage$dir/$name
    unit=$(echo "$stage$prefix/lib/systemd/system/KMXService.service" | sed 's|//*|/|g')
    [ -x "$script" ] || fail "prefix $prefix: no executable $dir/$name: $(cd "$stage" && find . -type f)"
    [ -f "$unit" ] || fail "prefix $prefix: no $prefix/lib/systemd/system/KMXService.service"
    grep -qx "DAEMON=$binary" "$script" 2>/dev/null || fail "prefix $prefix: the script's $(grep '^DAEMON=' "$script")"
    grep -qx "ExecStart=$binary" "$unit" 2>/dev/null || fail "prefix $prefix: the unit's $(grep '^ExecStart=' "$unit")"
done

prefix=$work/prefix
for component in Runtime Standin Manuals Init; do
    cmake --install "$build" --component $component --prefix "$prefix" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log" >&2; fail "install --component $component --prefix $prefix failed"; }
done
script=$prefix/etc/init.d/$name
unit=$prefix/lib/systemd/system/KMXService.service
cat >"$work/defaults" <<DEFAULTS
PIDFILE=$work/pid
LOGFILE=$work/log
STOP_TIMEOUT=5
DEFAULTS
export KMXSERVICE_DEFAULTS="$work/defaults" MI_AO_SINK=null MI_AO_CONTROL="kmx-installed-init-test-$$"
run() { "$script" "$@" >"$work/out" 2>&1; }
expect_status() {
    want=$1; shift
    run "$@"; got=$?
    [ "$got" -eq "$want" ] || fail "'$name $*' exited $got, expected $want: $(cat "$work/out")"
}
expect_status 3 status
expect_status 0 start
pid=$(cat "$work/pid" 2>/dev/null)
[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$prefix/bin/KMXService" ] ||
    fail "start ran '$(readlink "/proc/$pid/exe" 2>/dev/null)', not $prefix/bin/KMXService"
expect_status 0 status
expect_status 0 stop
kill -0 "$pid" 2>/dev/null && fail "stop returned while pid $pid still runs"
grep -q "vemo KMXService exited" "$work/log" || fail "the log lacks the service's last line: $(cat "$work/log")"
expect_status 3 status
rm -f "/dev/shm/$MI_AO_CONTROL"

if command -v systemd-analyze >/dev/null; then
    MANPATH=$prefix/share/man systemd-analyze verify "$unit" >"$work/verify.log" 2>&1 ||
        { cat "$work/verify.log" >&2; fail "systemd-analyze verify rejects the installed unit"; }
fi

[ "$failures" -eq 0 ] || exit 1
echo "installed init: $name and KMXService.service name the installed KMXService, in /etc for prefix /usr"
