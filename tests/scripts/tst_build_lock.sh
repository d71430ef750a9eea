#!/usr/bin/env bash
# Two builds of one folder started at once: the second waits for the first, says what it waits
# for, then goes on, and both succeed. Run on a throwaway tree holding the project's build
# scripts and a tiny project whose one build step fails when another build is inside it; the
# first build stays inside that step until the second has either started its own (no lock: it
# fails) or said that it waits. A build started under the lock goes on at once.
set -euo pipefail
source_dir=${KO_SOURCE_DIR:?KO_SOURCE_DIR is not set}
hang_guard_s=60
tree=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$tree"' EXIT

mkdir -p "$tree/scripts"
cp "$source_dir/scripts/build.sh" "$source_dir/scripts/build-lock.sh" \
  "$source_dir/scripts/with-build-lock.sh" "$tree/scripts/"
cat >"$tree/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.18)
project(lock_probe NONE)
add_custom_target(step ALL COMMAND bash ${CMAKE_SOURCE_DIR}/step.sh ${CMAKE_BINARY_DIR})
CMAKE
cat >"$tree/step.sh" <<'STEP'
mkdir "$1/inside" || { echo "another build is inside the step" >&2; exit 1; }
touch "$1/entered"
until [ -e "$1/release" ]; do sleep 0.05; done
rmdir "$1/inside"
STEP

fail() { echo "FAIL: $*" >&2; for log in "$tree"/*.log; do echo "-- $log" >&2; cat "$log" >&2; done; exit 1; }
# Polls a condition (a shell command), up to the hang guard.
wait_for() {
  local tries=$((hang_guard_s * 20))
  until eval "$1"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.05
  done
}

build=$tree/build
bash "$tree/scripts/build.sh" build >"$tree/first.log" 2>&1 &
first=$!
wait_for "[ -e '$build/entered' ] || ! kill -0 $first 2>/dev/null" || fail "the first build hangs"
[ -e "$build/entered" ] || fail "the first build ended before its step"

bash "$tree/scripts/build.sh" build >"$tree/second.log" 2>&1 &
second=$!
wait_for "grep -q 'waiting for $build' '$tree/second.log' || ! kill -0 $second 2>/dev/null" ||
  fail "the second build neither waits nor ends"
touch "$build/release"
first_status=0 second_status=0
wait "$first" || first_status=$?
wait "$second" || second_status=$?
[ "$first_status" -eq 0 ] || fail "the first build failed ($first_status)"
[ "$second_status" -eq 0 ] || fail "the second build failed ($second_status)"
grep -q "waiting for $build: scripts/build.sh .*(pid [0-9]*) is configuring" "$tree/second.log" ||
  fail "the second build does not say what it waits for"
grep -q "got $build, going on" "$tree/second.log" || fail "the second build does not say it goes on"

# Under the lock (as test.sh runs build.sh), a build of the same folder goes on at once.
rm -f "$build/entered"
bash "$tree/scripts/with-build-lock.sh" "$build" -- bash "$tree/scripts/build.sh" build \
  >"$tree/nested.log" 2>&1 &
nested=$!
wait_for "[ -e '$build/entered' ] || ! kill -0 $nested 2>/dev/null" ||
  fail "a build under the lock waits for its own lock"
wait "$nested" || fail "the build under the lock failed"
echo "PASS"
