#!/usr/bin/env bash
# Runs the suite again and again beside a CPU load, to find tests that fail only now and then.
#   scripts/stress-tests.sh [N]     (N defaults to 10)
# Builds the normal, the address/undefined-sanitizer and the thread-sanitizer folders as
# scripts/test.sh does, then runs the whole normal suite N times, the sanitizer suite and the
# tests labelled "tsan" under ThreadSanitizer max(1, N/2) times each, all with CI=1, while busy
# loops keep half the cores occupied. Prints per test: runs, failures and the first failure's
# text; exits non-zero when any run failed or a pass produced no result (or fewer results than
# its suite has tests). Run it before every landing. It holds the three build folders, so a
# build or test run started meanwhile waits for it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/build-lock.sh
ko_hold_build_folders build build-asan build-tsan -- "$@"
runs=${1:-10}
jobs=$(nproc)
load=$((jobs / 2 > 0 ? jobs / 2 : 1))
asan_runs=$((runs / 2 > 0 ? runs / 2 : 1))
logs=$(mktemp -d)

busy_pids=()
stop_load() {
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_load EXIT
trap 'exit 130' INT TERM

echo "== build"
bash scripts/build.sh build
echo "== build (address + undefined sanitizers)"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug "-DKO_SANITIZE=address,undefined"
echo "== build (thread sanitizer, tests labelled tsan)"
bash scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DKO_SANITIZE=thread --target ko_tsan_tests

echo "== load: $load busy loops"
for _ in $(seq "$load"); do
  bash -c 'while :; do :; done' &
  busy_pids+=($!)
done

# One pass of a build folder's suite (the arguments after the label go to CTest); its log is kept
# for the table, with the number of tests the pass should have run on its first line.
run_suite() {
  local dir=$1 label=$2
  shift 2
  local log="$logs/$label.log"
  local expected
  expected=$(ctest --test-dir "$dir" -N "$@" | sed -n 's/^Total Tests: //p')
  echo "expected: ${expected:-0}" >"$log"
  CI=1 bash scripts/private-shm.sh ctest --test-dir "$dir" --output-on-failure \
    --parallel "$((jobs - load))" "$@" >>"$log" 2>&1 || true
  echo "$label: $(grep -E 'tests passed' "$log" || echo 'no summary')"
}

for i in $(seq "$runs"); do run_suite build "normal-$i"; done
for i in $(seq "$asan_runs"); do run_suite build-asan "asan-$i"; done
for i in $(seq "$asan_runs"); do run_suite build-tsan "tsan-$i" -L tsan; done
stop_load

# Per test: runs and failures per suite, the first failure's first lines, and the passes that
# gave no result.
python3 scripts/stress-table.py "$logs"
