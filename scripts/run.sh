#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the programs and runs one of them in a demo.
#   scripts/run.sh [jinglebay|tonalis [--signed-out]]      (jinglebay by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The run holds build/ while it sets up, builds and runs the demo (whose folder lies there by
# default): a second run started meanwhile says that it waits, and goes on when this one ends.
source "$root/scripts/build-lock.sh"
ko_hold_build_folders "$root/build" -- "$@"

program=${1:-jinglebay}
case "$program" in
  jinglebay) exec bash "$root/scripts/demo/jinglebay.sh" "${@:2}" ;;
  tonalis) exec bash "$root/scripts/demo/tonalis.sh" "${@:2}" ;;
  *)
    echo "usage: $0 [jinglebay|tonalis [--signed-out]]" >&2
    exit 2
    ;;
esac
