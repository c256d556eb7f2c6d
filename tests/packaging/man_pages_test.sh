#!/bin/sh
# Each man page renders without a warning from man's formatter.
#   man_pages_test.sh PAGE...
status=0
for page in "$@"; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        echo "$page:" >&2
        echo "$warnings" >&2
        status=1
    fi
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q . || { echo "$page renders empty" >&2; status=1; }
done
exit $status
