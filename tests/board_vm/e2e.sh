# The user-space run of the board VM, the same on the host and in the ARM
# guest (busybox sh either way):
#
#   busybox sh e2e.sh      with KMX_SERVICE, KMX_TOOL (programs), KMX_WAVS
#                          (folder of the input files), KMX_OUT (folder for the
#                          captures and logs), MI_AO_SPEED; KMX_FAULT_TESTS:
#                          the fault suite's program, run last when given.
#
# Every step prints "@@ step NAME ok" or "@@ step NAME FAIL why". Steps wait
# for states of the area, never for a guessed time, so that what the service
# plays is the same from run to run where timing allows (captures.py):
#   duck    channels 0 and 2 together, channel 2 ducked while 0 plays: both
#           writers fill their channels while the service is stopped, so
#           that both start together
#   pause   one channel paused while it plays, then resumed
#   setvol  the volume changed while nothing plays
#   stop    a stop while a long file plays (where it cuts is up to timing)
#   term    SIGTERM: the service ends with status 0
#   fault   a writer killed while it holds its channel's lock

OUT=$KMX_OUT
TOOL=$KMX_TOOL
WAVS=$KMX_WAVS
failures=0

out() { echo "@@ $*"; }
ok() { out "step $1 ok"; }
fail() { out "step $1 FAIL $2"; failures=$((failures + 1)); }
# Milliseconds since boot (busybox's date has no %N).
now_ms() {
    local up rest
    read -r up rest </proc/uptime
    echo $((${up%.*} * 1000 + (1${up#*.} - 100) * 10))
}

# info_field CHANNEL FIELD: one value of "KMXTool info", e.g. nSamples.
info_field() {
    "$TOOL" info | sed -n "s/^channel\[$1\]: .*$2 \(-\{0,1\}[0-9]*\).*/\1/p"
}

# wait_for SECONDS COMMAND...: until the command succeeds; 1 on timeout.
wait_for() {
    local limit=$(($(now_ms) + $1 * 1000))
    shift
    while ! "$@"; do
        [ "$(now_ms)" -lt "$limit" ] || return 1
        usleep 10000
    done
}
field_is() { [ "$(info_field "$1" "$2")" = "$3" ]; }
field_above() { [ "$(info_field "$1" "$2")" -gt "$3" ] 2>/dev/null; }
log_has() { grep -q "$2" "$1"; }
# A process that waits in open(2) for a pipe's other end.
opening_pipe() { [ "$(cat /proc/$1/wchan 2>/dev/null)" = wait_for_partner ]; }
# Channels 0 and 2 hold 2048 samples each: their nSamples (16 bits at byte 6
# of the records at 40 and 8368) read straight from the area, since a
# KMXTool run takes a while on an emulated CPU.
samples_at() { od -An -tu2 -j "$1" -N 2 /dev/shm/audio-manager | tr -d ' '; }
both_full() { [ "$(samples_at 46)" = 2048 ] && [ "$(samples_at 8374)" = 2048 ]; }

MI_AO_SINK="wav:$OUT/sink.wav" MI_AO_PLAYED="$OUT/played.wav" \
    "$KMX_SERVICE" >"$OUT/service.out" 2>"$OUT/service.err" &
service=$!
if wait_for 30 log_has "$OUT/service.out" "vemo KMX service started"; then ok start; else fail start "no start line"; fi

"$TOOL" info >"$OUT/info.txt" 2>&1
rc=$?
sed 's/^/@@ info /' "$OUT/info.txt"
if [ $rc -eq 0 ] && [ "$(grep -c '^channel\[[0-3]\]: status 0,' "$OUT/info.txt")" = 4 ]; then
    ok info
else
    fail info "status $rc"
fi

# duck: the service stands still while both writers fill their channels
# (2048 samples each), well within the writers' 3 s patience. The tools read
# their files from pipes, so that they are started and waiting before the
# service is stopped: only the filling happens while it stands.
rm -f /tmp/duck0 /tmp/duck2
mkfifo /tmp/duck0 /tmp/duck2
"$TOOL" playwav 0 /tmp/duck0 >"$OUT/duck0.out" 2>&1 &
p0=$!
"$TOOL" playwav 2 /tmp/duck2 >"$OUT/duck2.out" 2>&1 &
p2=$!
wait_for 30 opening_pipe $p0 && wait_for 30 opening_pipe $p2 || out "duck: the tools did not reach their pipes"
kill -STOP "$service"
stopped=$(now_ms)
cat "$WAVS/duck0.wav" >/tmp/duck0 &
cat "$WAVS/duck2.wav" >/tmp/duck2 &
if wait_for 20 both_full; then filled=1; else filled=0; fi
kill -CONT "$service"
out "duck: the service stood still for $(($(now_ms) - stopped)) ms"
wait $p0; r0=$?
wait $p2; r2=$?
if [ $filled = 1 ] && [ $r0 = 0 ] && [ $r2 = 0 ] && field_is 0 status 0 && field_is 2 status 0; then
    ok duck
else
    fail duck "filled $filled, playwav $r0 $r2"
fi

# pause: the read total stands still while paused. It counts on from the
# duck step, so the stream has begun once it is 4096 past where it stood;
# a pause before playwav has stored Playing would be overwritten by it.
start=$(info_field 0 nReadTotal)
"$TOOL" playwav 0 "$WAVS/pause.wav" >"$OUT/pause.out" 2>&1 &
p0=$!
held=0
if wait_for 20 field_above 0 nReadTotal $((start + 4095)); then
    "$TOOL" pause 0
    if wait_for 5 field_is 0 status 1; then
        usleep 300000
        before=$(info_field 0 nReadTotal)
        usleep 400000
        after=$(info_field 0 nReadTotal)
        [ "$before" = "$after" ] && held=1
    fi
    "$TOOL" resume 0
fi
wait $p0; r0=$?
if [ $held = 1 ] && [ $r0 = 0 ] && field_is 0 status 0; then
    ok pause
else
    fail pause "held $held, playwav $r0, read total $before then $after"
fi

if "$TOOL" setvol 50 >"$OUT/setvol.out" 2>&1; then ok setvol; else fail setvol "status $?"; fi

"$TOOL" playwav 0 "$WAVS/stop.wav" >"$OUT/stop.out" 2>&1 &
p0=$!
if wait_for 20 field_above 0 nReadTotal 4095; then
    "$TOOL" stop 0; rs=$?
else
    rs=timeout
fi
wait $p0; r0=$?
if [ "$rs" = 0 ] && [ $r0 = 0 ] && field_is 0 status 0; then ok stop; else fail stop "stop $rs, playwav $r0"; fi

kill -TERM "$service"
wait "$service"; rc=$?
sed 's/^/@@ service /' "$OUT/service.out"
sed 's/^/@@ service-err /' "$OUT/service.err"
if [ $rc = 0 ] && grep -q "vemo KMXService exited" "$OUT/service.out"; then ok term; else fail term "status $rc"; fi

if [ -n "$KMX_FAULT_TESTS" ]; then
    "$KMX_FAULT_TESTS" --gtest_filter='*WriterKilledHoldingTheLock*' >"$OUT/fault.txt" 2>&1
    rc=$?
    sed 's/^/@@ fault /' "$OUT/fault.txt"
    if [ $rc = 0 ] && grep -q '^\[  PASSED  \] 1 test' "$OUT/fault.txt"; then ok fault; else fail fault "status $rc"; fi
fi

out "failures $failures"
[ $failures = 0 ]
