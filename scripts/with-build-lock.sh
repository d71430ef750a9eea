#!/usr/bin/env bash
# Runs a command holding the locks on build folders, so that two runs started at once do not
# configure, build or use one folder together: the second waits, says what for, then goes on.
#   scripts/with-build-lock.sh DIR... -- COMMAND [ARGS...]
# A command started under a lock (test.sh starting build.sh and run.sh) goes on at once: the
# folders held are listed in KO_HELD_BUILD_LOCKS. The lock is flock(1) on DIR/.ko-build.lock,
# held by flock itself and not handed to the command, so a program the command leaves running
# never keeps it. Callers take their folders in one order (as listed), so that none waits in a
# circle.
set -euo pipefail
usage() { echo "usage: $0 DIR... -- COMMAND [ARGS...]" >&2; exit 2; }
[ $# -gt 0 ] || usage
if [ "$1" = -- ]; then
  shift
  [ $# -gt 0 ] || usage
  exec "$@"
fi
dir=$(realpath -m "$1")
shift
self=$(realpath "$0")
case ":${KO_HELD_BUILD_LOCKS:-}:" in *":$dir:"*) exec bash "$self" "$@" ;; esac

mkdir -p "$dir"
lock=$dir/.ko-build.lock
touch "$lock"
waited=0
if ! flock -n "$lock" true; then
  # Empty while the holder has only just got it.
  holder=$(head -c 300 "$lock" 2>/dev/null || true)
  echo "waiting for $dir: ${holder:-another run} is configuring, building or using it" >&2
  waited=1
fi
export KO_HELD_BUILD_LOCKS="${KO_HELD_BUILD_LOCKS:-}:$dir"
# Who holds it, for the message of the next one to wait: what the caller names in
# KO_BUILD_LOCK_HOLDER, and its pid: KO_BUILD_LOCK_PID, else the pid that holds the lock.
# shellcheck disable=SC2016 # expanded by the inner shell
exec flock -o "$lock" bash -c '
  printf "%s (pid %s)" "${KO_BUILD_LOCK_HOLDER:-a run}" "${KO_BUILD_LOCK_PID:-$PPID}" >"$1"
  [ "$2" = 1 ] && echo "got $(dirname "$1"), going on" >&2
  shift 2
  exec bash "$@"' ko-build-lock "$lock" "$waited" "$self" "$@"
