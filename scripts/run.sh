#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the programs and runs one of them in a demo.
#   scripts/run.sh [jinglebay|tonalis [--signed-out]]      (jinglebay by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The demo holds build/ while it sets up, builds and takes its binaries into its folder (a second
# run or build started meanwhile says that it waits, and goes on then), not while it stays open:
# scripts/demo/common.sh.

program=${1:-jinglebay}
case "$program" in
  jinglebay) exec bash "$root/scripts/demo/jinglebay.sh" "${@:2}" ;;
  tonalis) exec bash "$root/scripts/demo/tonalis.sh" "${@:2}" ;;
  *)
    echo "usage: $0 [jinglebay|tonalis [--signed-out]]" >&2
    exit 2
    ;;
esac
