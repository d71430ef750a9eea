#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test through CTest:
# once in a normal build, once under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# tests labelled "tsan" once under ThreadSanitizer; builds the two programs as packagers do, in
# Release (-O3, warnings as errors); then the fuzz targets replay their corpus and fuzz for a
# short while (scripts/fuzz.sh). The demos of scripts/run.sh run once too, under Xvfb, and the
# tests that use sound, a display or the user's folders run again as on a user's desktop
# (scripts/desktop-like.sh).
# A real part a test needs that cannot start (PulseAudio, Xvfb, xdotool, the stand-in server)
# fails the test (CI=1); KO_ALLOW_SKIPS=1 lets such tests skip instead. The run ends with the
# number of tests skipped and which. It holds its build folders, so a second run (or a
# scripts/run.sh, scripts/build.sh) started meanwhile waits for it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
source scripts/build-lock.sh
ko_hold_build_folders build build-rel build-asan build-tsan build-fuzz -- "$@"
if [ "${KO_ALLOW_SKIPS:-}" != 1 ]; then
  export CI=1
fi

skips=$(mktemp)
demos=$(mktemp -d)
report_skips() {
  local count
  count=$(wc -l <"$skips")
  echo "== skipped: $count (QtTest functions skipped and tests CTest did not run, in every suite)"
  cat "$skips"
  rm -f "$skips"
  rm -rf "$demos"
}
trap report_skips EXIT

# Runs one suite through CTest (the command after the build folder) and notes what it skipped.
run_suite() {
  local label=$1 dir=$2
  shift 2
  local console status=0
  rm -f "$dir/Testing/Temporary/LastTest.log"
  console=$(mktemp)
  "$@" 2>&1 | tee "$console" || status=$?
  { grep -E '^SKIP   :' "$dir/Testing/Temporary/LastTest.log" 2>/dev/null || true; } | sed "s/^/$label: /" >>"$skips"
  { grep -E '\*\*\*Skipped' "$console" || true; } | sed "s/^/$label: /" >>"$skips"
  rm -f "$console"
  return "$status"
}

# Runs the tests a pattern names as on a user's desktop (scripts/desktop-like.sh), which needs a
# mount namespace (root).
run_desktop_suite() {
  local label=$1 dir=$2 pattern=$3
  if unshare --mount --propagation private true 2>/dev/null; then
    run_suite "$label" "$dir" bash scripts/desktop-like.sh \
      ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" -R "$pattern"
  elif [ -n "${CI:-}" ]; then
    echo "no mount namespace here (needs root): the desktop-like run cannot happen" >&2
    return 1
  else
    echo "$label: ***Skipped (no mount namespace here; needs root)" >>"$skips"
  fi
}

bash scripts/setup.sh

echo "== build"
bash scripts/build.sh build
echo "== tests"
run_suite normal build \
  bash scripts/private-shm.sh ctest --test-dir build --output-on-failure --parallel "$jobs"

echo "== tests as on a user's desktop (a sound card in the system's ALSA set-up, the user's"\
  "PulseAudio, display and session bus; none of them used)"
desktop_tests='^(tst_jb_no_device|tst_audio_.*|tst_effect_handover|tst_jinglebay_.*|tst_jb_program'
desktop_tests+='|tst_jb_tray|tst_tonal_tray|tst_x11_hotkeys|tst_platform_process|tst_local_db'
desktop_tests+='|tst_data_file_path|tst_notice_widget|tst_tonalis_utilities)$'
run_desktop_suite desktop build "$desktop_tests"

echo "== demos (the run command's three ways, under Xvfb, in a folder of their own)"
# Off the user's display and sound server: a demo run by the tests is neither seen nor heard.
for demo in "jinglebay" "tonalis" "tonalis --signed-out"; do
  # shellcheck disable=SC2086 # the demo's name and its option
  env -u DISPLAY -u WAYLAND_DISPLAY PULSE_SERVER=unix:/nonexistent \
    KO_DEMO_DIR="$demos/${demo// /}" bash scripts/private-shm.sh bash scripts/run.sh $demo |
    tail -n 2
done

echo "== build (Release: the two programs and the stand-in server)"
bash scripts/build.sh build-rel -DCMAKE_BUILD_TYPE=Release --target Jinglebay Tonalis ko_standin_server

echo "== build (address + undefined sanitizers)"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug "-DKO_SANITIZE=address,undefined"
echo "== tests (address + undefined sanitizers)"
run_suite asan build-asan \
  bash scripts/private-shm.sh ctest --test-dir build-asan --output-on-failure --parallel "$jobs"

echo "== the sound tests as on a user's desktop (address + undefined sanitizers)"
run_desktop_suite desktop-asan build-asan \
  '^(tst_jb_no_device|tst_audio_playback|tst_audio_devices|tst_audio_quiet|tst_jb_program)$'

echo "== build (thread sanitizer, tests labelled tsan)"
cmake -S "$root" -B build-tsan -G Ninja -DKO_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DKO_SANITIZE=thread >/dev/null
cmake --build build-tsan --parallel "$jobs" --target ko_tsan_tests
echo "== tests (thread sanitizer)"
if ctest --test-dir build-tsan -N -L tsan | grep -q 'Total Tests: [1-9]'; then
  run_suite tsan build-tsan \
    bash scripts/private-shm.sh ctest --test-dir build-tsan --output-on-failure -L tsan
else
  echo "no test labelled tsan" >&2
  exit 1
fi

echo "== fuzz targets (clang; corpus replay, then a short search)"
bash scripts/fuzz.sh build-fuzz
