#!/usr/bin/env bash
# The table of scripts/stress-tests.sh: a failed run fails it, and so does a pass that gave no
# result or fewer results than its suite has tests (CTest could not run, or stopped half-way),
# which would otherwise leave an all-green table.
set -euo pipefail
table=${KO_SOURCE_DIR:?KO_SOURCE_DIR is not set}/scripts/stress-table.py
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

passed() { printf '%d/%d Test  #%d: %s ......   Passed    0.10 sec\n' "$1" "$2" "$1" "$3"; }
failed() { printf '%d/%d Test  #%d: %s ......***Failed    0.10 sec\n' "$1" "$2" "$1" "$3"; }
summary() { printf '%s tests passed, %d tests failed out of %d\n' "$1" "$2" "$3"; }

# case name | expected exit | text the output must hold | logs (file:content, one per line)
check() {
  local name=$1 want=$2 holds=$3
  shift 3
  rm -f "$logs"/*
  local entry
  for entry in "$@"; do printf '%b' "${entry#*:}" >"$logs/${entry%%:*}"; done
  local out status=0
  out=$(python3 "$table" "$logs" 2>&1) || status=$?
  if [ "$status" -ne "$want" ] || ! grep -q -- "$holds" <<<"$out"; then
    echo "FAIL: $name: exit $status (want $want), output lacks '$holds':" >&2
    echo "$out" >&2
    exit 1
  fi
  echo "PASS: $name"
}

all_green="expected: 2\n$(passed 1 2 tst_a)\n$(passed 2 2 tst_b)\n$(summary 100% 0 2)\n"
check "every pass green" 0 "normal   tst_a  *2  *0" \
  "normal-1.log:$all_green" "normal-2.log:$all_green"
check "a pass without a result" 1 "no result: normal-2: 0 of 2" \
  "normal-1.log:$all_green" "normal-2.log:expected: 2\nNo tests were found!!!\n"
check "a pass that stopped half-way" 1 "no result: asan-1: 1 of 2" \
  "asan-1.log:expected: 2\n$(passed 1 2 tst_a)\n"
check "a suite with no tests" 1 "no result: tsan-1: 0 of 0" "tsan-1.log:expected: 0\n$(summary 100% 0 0)\n"
check "a failed run" 1 "normal   tst_b  *2  *1  normal-2.log: Failed" \
  "normal-1.log:$all_green" \
  "normal-2.log:expected: 2\n$(passed 1 2 tst_a)\n$(failed 2 2 tst_b)\nFAIL!  : tst_b::f() no\n$(summary 50% 1 2)\n"
