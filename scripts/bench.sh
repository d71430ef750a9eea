#!/usr/bin/env bash
# Builds and runs the benchmarks, or only those named (scripts/bench.sh bench_key_latency ...);
# each prints its figures next to a reference tool's and a BENCH line, and exits non-zero when
# it misses its aim (the others still run). Ends with one table of every benchmark's figure,
# reference, ratio, aim and whether it was met, and exits non-zero when any aim was missed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh || exit 1
bash scripts/build.sh build || exit 1
status=0
if [ $# -gt 0 ]; then
    benches=()
    for name in "$@"; do
        [ -x "build/bench/$name" ] || { echo "no benchmark $name"; exit 1; }
        benches+=("build/bench/$name")
    done
else
    mapfile -t benches < <(find build/bench -maxdepth 1 -type f -name 'bench_*' -perm -u+x | sort)
fi
[ ${#benches[@]} -gt 0 ] || { echo "no benchmark built"; exit 1; }
results=$(mktemp)
trap 'rm -f "$results"' EXIT
for b in "${benches[@]}"; do
    name=$(basename "$b")
    echo "== $name"
    before=$(grep -c '^BENCH|' "$results")
    started=$SECONDS
    "$b" | tee -a "$results"
    code=${PIPESTATUS[0]}
    echo "$name took $((SECONDS - started)) s"
    if [ "$code" -ne 0 ]; then
        echo "$name exited with $code"
        status=1
        # A benchmark that could not measure says so in the table too.
        [ "$(grep -c '^BENCH|' "$results")" -gt "$before" ] ||
            echo "BENCH|$name|-|-|-|-|failed ($code)" >>"$results"
    fi
done
echo
echo "== summary (all benchmarks took $SECONDS s)"
{
    echo "benchmark|ours|reference|ratio|aim|result"
    grep '^BENCH|' "$results" | cut -d'|' -f2-
} | column -t -s '|'
exit $status
