#!/usr/bin/env bash
# Configures and builds one build folder: everything, or only the targets after --target.
#   scripts/build.sh [DIR] [extra cmake arguments...] [--target TARGET...]
#   (DIR defaults to build)
# A second build of the same folder started meanwhile waits for this one, and says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
shift || true
case "$dir" in /*) ;; *) dir="$root/$dir" ;; esac
# One run at a time configures and builds a folder.
source "$root/scripts/build-lock.sh"
ko_hold_build_folders "$dir" -- "$dir" "$@"

cmake_args=()
targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = --target ]; then
    shift
    targets=("$@")
    break
  fi
  cmake_args+=("$1")
  shift
done

cmake -S "$root" -B "$dir" -G Ninja -DKO_WERROR=ON "${cmake_args[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)" ${targets[@]:+--target "${targets[@]}"}
