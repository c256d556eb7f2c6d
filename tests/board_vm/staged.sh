# The staged install in the ARM guest, after its rcS has started KMXService
# through /etc/init.d/S??kmxservice (busybox sh):
#
#   busybox sh staged.sh RCS_STATUS      with KMX_WAVS, KMX_OUT, KMX_EXAMPLE
#                                        (examples/tone.c built against the stage)
#
# Prints "@@ step NAME ok" or "@@ step NAME FAIL why", as e2e.sh does:
#   staged-rcs      rcS started the service (exit status 0, "started")
#   staged-status   status: 0 while it runs (the LSB's code)
#   staged-playwav  /usr/bin/KMXTool playwav through it (the capture,
#                   staged-sink.wav, is checked on the host)
#   staged-example  the C example, built with pkg-config against the stage, plays
#   staged-stop     stop: 0 once the service has ended; status then 3
# shellcheck shell=sh

OUT=$KMX_OUT
failures=0
out() { echo "@@ $*"; }
ok() { out "step $1 ok"; }
fail() { out "step $1 FAIL $2"; failures=$((failures + 1)); }

script=""
for f in /etc/init.d/S??kmxservice; do
    [ -x "$f" ] && script=$f && break
done
sed 's/^/@@ rcS /' "$OUT/rcS.txt"
if [ -n "$script" ] && [ "$1" = 0 ] && grep -q "KMXService started (pid" "$OUT/rcS.txt"; then
    ok staged-rcs
else
    fail staged-rcs "rcS exit $1, init script '${script:-none}'"
fi
"$script" status >"$OUT/staged-status.out" 2>&1
rc=$?
if [ $rc = 0 ] && grep -q "is running" "$OUT/staged-status.out"; then
    ok staged-status
else
    fail staged-status "status $rc: $(cat "$OUT/staged-status.out")"
fi

/usr/bin/KMXTool playwav 0 "$KMX_WAVS/duck0.wav" >"$OUT/staged-playwav.out" 2>&1
rc=$?
sed 's/^/@@ staged-playwav /' "$OUT/staged-playwav.out"
# KMXTool exits 0 whatever happened: what it played is checked in the
# service's capture (board_vm.py), its status here only for a crash.
if [ $rc = 0 ]; then
    ok staged-playwav
else
    fail staged-playwav "status $rc"
fi

"$KMX_EXAMPLE" 1 0.5 440 >"$OUT/staged-example.out" 2>&1
rc=$?
sed 's/^/@@ staged-example /' "$OUT/staged-example.out"
if [ $rc = 0 ] && grep -q "played 0.50 s of 440 Hz into channel 1" "$OUT/staged-example.out"; then
    ok staged-example
else
    fail staged-example "status $rc"
fi

"$script" stop >"$OUT/staged-stop.out" 2>&1
rs=$?
"$script" status >>"$OUT/staged-stop.out" 2>&1
rc=$?
sed 's/^/@@ staged-stop /' "$OUT/staged-stop.out"
cp /var/log/KMXService.log "$OUT/staged-service.log" 2>/dev/null
sed 's/^/@@ staged-service /' "$OUT/staged-service.log"
if [ $rs = 0 ] && [ $rc = 3 ] && grep -q "vemo KMXService exited" "$OUT/staged-service.log"; then
    ok staged-stop
else
    fail staged-stop "stop $rs, then status $rc"
fi
out "staged-failures $failures"
[ $failures = 0 ]
