#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test through CTest:
# once in a normal build, once under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# tests labelled "tsan" once under ThreadSanitizer; builds the two programs as packagers do, in
# Release (-O3, warnings as errors); then the fuzz targets replay their corpus and fuzz for a
# short while (scripts/fuzz.sh). The demos of scripts/run.sh run once too, under Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

bash scripts/setup.sh

echo "== build"
bash scripts/build.sh build
echo "== tests"
bash scripts/private-shm.sh ctest --test-dir build --output-on-failure --parallel "$jobs"

echo "== demos (the run command's three ways, under Xvfb, in a folder of their own)"
# Off the user's display and sound server: a demo run by the tests is neither seen nor heard.
demos=$(mktemp -d)
trap 'rm -rf "$demos"' EXIT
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
bash scripts/private-shm.sh ctest --test-dir build-asan --output-on-failure --parallel "$jobs"

echo "== build (thread sanitizer, tests labelled tsan)"
cmake -S "$root" -B build-tsan -G Ninja -DKO_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DKO_SANITIZE=thread >/dev/null
cmake --build build-tsan --parallel "$jobs" --target ko_tsan_tests
echo "== tests (thread sanitizer)"
if ctest --test-dir build-tsan -N -L tsan | grep -q 'Total Tests: [1-9]'; then
    bash scripts/private-shm.sh ctest --test-dir build-tsan --output-on-failure -L tsan
else
    echo "no test labelled tsan"
fi

echo "== fuzz targets (clang; corpus replay, then a short search)"
bash scripts/fuzz.sh build-fuzz
