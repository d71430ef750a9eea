#!/usr/bin/env bash
# Runs a command with a /dev/shm of its own, empty at the start and gone at the end.
#   scripts/private-shm.sh COMMAND [ARGS...]
# The JACK client library, which the audio libraries load while listing devices, keeps a lock
# below /dev/shm/jack_db-<uid>; a process killed while it held it leaves every later audio start
# of that user waiting. A private /dev/shm keeps what earlier runs left from reaching the tests.
# Needs the right to make a mount namespace (root); without it the command runs with the shared
# /dev/shm, and this says so.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
if unshare --mount --propagation private true 2>/dev/null; then
  exec unshare --mount --propagation private -- bash -c \
    'mount -t tmpfs -o mode=1777,nosuid,nodev ko-shm /dev/shm && exec "$@"' ko-shm "$@"
fi
echo "note: no mount namespace here; the tests share /dev/shm with the rest of the system" >&2
exec "$@"
