#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address + undefined sanitizers), replays every
# target's corpus in fuzz/corpus/<target>/, then fuzzes each for a while, in parallel.
# A finding fails the script and leaves its reproducer in BUILD/findings/.
#   scripts/fuzz.sh [BUILD]        (BUILD defaults to build-fuzz)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
dir=${1:-build-fuzz}
case "$dir" in /*) ;; *) dir="$root/$dir" ;; esac
source scripts/build-lock.sh
ko_hold_build_folders "$dir" -- "$@"

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKO_FUZZ=ON -DKO_WERROR=ON "-DKO_SANITIZE=address,undefined,fuzzer-no-link" "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)" --target ko_fuzz_targets

export LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1"
# Qt has no frame pointers, so the fast unwinder stops inside it and a leak's stack never
# reaches the function that the suppressions name. The JSON parser's known leak needs whole
# stacks; the other targets keep the fast unwinder's speed.
asan_options() {
    case "$1" in
    fuzz_scenario) echo "detect_leaks=1:fast_unwind_on_malloc=0" ;;
    *) echo "detect_leaks=1" ;;
    esac
}
targets=$(find "$dir/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -executable -printf '%f\n' | sort)
rm -rf "$dir/findings" "$dir/fuzz-logs"
mkdir -p "$dir/findings" "$dir/fuzz-logs"

echo "== fuzz: replaying the corpus"
for t in $targets; do
    mkdir -p "$dir/findings/$t"
    ASAN_OPTIONS=$(asan_options "$t") "$dir/fuzz/$t" -runs=0 -artifact_prefix="$dir/findings/$t/" \
        "$root/fuzz/corpus/$t" >"$dir/fuzz-logs/$t.replay.log" 2>&1 || {
        cat "$dir/fuzz-logs/$t.replay.log"
        echo "fuzz: $t fails on its corpus"
        exit 1
    }
done

echo "== fuzz: searching (the parsers of server replies, HTTP and the cipher longer)"
pids=()
for t in $targets; do
    case "$t" in
    fuzz_reply_body | fuzz_http_request | fuzz_aes) seconds=30 ;;
    *) seconds=10 ;;
    esac
    mkdir -p "$dir/fuzz-work/$t" "$dir/findings/$t"
    # New inputs go to the work folder; the corpus in the repository stays as it is.
    ASAN_OPTIONS=$(asan_options "$t") "$dir/fuzz/$t" -max_total_time=$seconds -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$dir/findings/$t/" "$dir/fuzz-work/$t" "$root/fuzz/corpus/$t" \
        >"$dir/fuzz-logs/$t.log" 2>&1 &
    pids+=("$!:$t")
done
failed=0
for entry in "${pids[@]}"; do
    if ! wait "${entry%%:*}"; then
        t=${entry#*:}
        tail -60 "$dir/fuzz-logs/$t.log"
        echo "fuzz: $t found a fault; reproducer in $dir/findings/$t/"
        failed=1
    fi
done
[ "$failed" -eq 0 ] && echo "fuzz: no findings"
exit "$failed"
