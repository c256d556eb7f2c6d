#!/bin/sh
# The systemd unit passes systemd-analyze verify, its man page link included.
#   systemd_unit_test.sh TEMPLATE KMXSERVICE MANDIR
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed "s|@KMX_SERVICE_BINARY@|$2|" "$1" >"$work/KMXService.service"
MANPATH=$3 systemd-analyze verify "$work/KMXService.service" || exit 1
grep -qx 'Restart=on-failure' "$work/KMXService.service" || { echo "no Restart=on-failure" >&2; exit 1; }
grep -qx 'StandardOutput=journal' "$work/KMXService.service" || { echo "stdout does not go to the journal" >&2; exit 1; }
