#!/usr/bin/env bash
# Configures and builds one build folder.
#   scripts/build.sh [DIR] [extra cmake arguments...]     (DIR defaults to build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
shift || true
case "$dir" in /*) ;; *) dir="$root/$dir" ;; esac

cmake -S "$root" -B "$dir" -G Ninja -DKO_WERROR=ON "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
