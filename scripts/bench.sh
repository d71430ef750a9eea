#!/usr/bin/env bash
# Builds and runs the benchmarks; each prints its figures next to a reference tool's.
# A benchmark that misses its aim says so and exits non-zero; the others still run.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh || exit 1
bash scripts/build.sh build || exit 1
status=0
mapfile -t benches < <(find build/bench -maxdepth 1 -type f -name 'bench_*' -perm -u+x | sort)
[ ${#benches[@]} -gt 0 ] || { echo "no benchmark built"; exit 1; }
for b in "${benches[@]}"; do
    echo "== $(basename "$b")"
    "$b" || { echo "$(basename "$b") exited with $?"; status=1; }
done
exit $status
