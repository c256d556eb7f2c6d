#!/bin/sh
# The board's C library is of glibc 2.28's time. Binaries built here against
# a newer glibc carry newer version nodes (pthread_create@GLIBC_2.34, where
# libpthread went into libc) that the board's libc does not have, but that is
# for the board's sysroot build to settle; what must never happen is a call
# to a function that glibc 2.28 did not have at all (gettid, sem_clockwait,
# close_range, ...). So: for every glibc function that the binaries import,
# the oldest version node of that name in the cross C library's own files
# must be GLIBC_2.28 or older.
#   glibc_floor_test.sh BINARY...      (OBJDUMP, CC: the cross tools)
set -u
floor=2.28
# The stat family was glibc 2.28's API as well, but as wrappers in
# libc_nonshared.a over __xstat and the like; libc itself exports these
# names only since 2.33. Built against the board's glibc, they link the old way.
nonshared_before_2_33=" stat stat64 fstat fstat64 lstat lstat64 fstatat fstatat64 mknod mknodat "
objdump=${OBJDUMP:-arm-linux-gnueabihf-objdump}
cc=${CC:-arm-linux-gnueabihf-gcc}

# The C library's files the binaries may import from; "name version" per
# defined symbol, hidden (compat) nodes included.
defined=$(mktemp)
trap 'rm -f "$defined"' EXIT
for lib in libc.so.6 libm.so.6 libpthread.so.0 librt.so.1 libdl.so.2; do
    file=$("$cc" -print-file-name=$lib)
    [ -f "$file" ] || continue
    "$objdump" -T "$file" | awk '$0 !~ /\*UND\*/ && match($0, /\(?GLIBC_[0-9.]+\)? +[^ ]+$/) {
        n = split(substr($0, RSTART), f, / +/); v = f[1]; gsub(/[()]/, "", v); print f[n], v }'
done | sort -u >"$defined"
[ -s "$defined" ] || { echo "glibc floor: no symbols read from $cc's C library" >&2; exit 1; }

failures=0
checked=0
for binary in "$@"; do
    [ -f "$binary" ] || { echo "glibc floor: no file $binary" >&2; failures=$((failures + 1)); continue; }
    imports=$("$objdump" -T "$binary" | awk '/\*UND\*/ {
        for (i = 1; i <= NF; i++) if ($i ~ /^\(?GLIBC_[0-9.]+\)?$/) { v = $i; gsub(/[()]/, "", v); print $NF, v; break } }' |
        sort -u)
    while read -r name version; do
        [ -n "$name" ] || continue
        checked=$((checked + 1))
        case "$nonshared_before_2_33" in *" $name "*) [ "$version" = GLIBC_2.33 ] && continue ;; esac
        oldest=$(awk -v n="$name" '$1 == n { print $2 }' "$defined" | sed 's/^GLIBC_//' | sort -V | head -1)
        if [ -z "$oldest" ]; then
            echo "glibc floor: ${binary##*/} imports $name@$version, which the C library does not define" >&2
            failures=$((failures + 1))
        elif [ "$(printf '%s\n%s\n' "$oldest" "$floor" | sort -V | tail -1)" != "$floor" ]; then
            echo "glibc floor: ${binary##*/} calls $name, new in glibc $oldest (the board's is $floor)" >&2
            failures=$((failures + 1))
        fi
    done <<EOF
$imports
EOF
done
[ "$failures" -eq 0 ] || exit 1
echo "glibc floor: $checked imports of $# binaries, each in glibc $floor or older"
