#!/usr/bin/env bash
# Two builds of one folder started at once: the second waits for the first, says what it waits
# for, then goes on, and both succeed. Run on a throwaway tree holding the project's build
# scripts and a tiny project whose one build step fails when another build is inside it; the
# first build stays inside that step until the second has either started its own (no lock: it
# fails) or said that it waits. A build started under the lock goes on at once.
# Then the demos of scripts/run.sh, with the test build's own programs and stand-in server, on
# an Xvfb of the test's own (so that a demo stays open until its program is quit): a run holds
# the folder while it builds, and not while its demo is open.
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

# --- The demos. A tree with the run and demo scripts, whose build puts the test build's own
# programs in place: a new file each time, as the linker does. While "hold" lies in the build
# folder, a build stays inside that step until "release" appears.
binary_dir=${KO_BINARY_DIR:?KO_BINARY_DIR is not set}
demos=$tree/demos
mkdir -p "$demos/scripts/demo"
cp "$source_dir"/scripts/{run.sh,build.sh,build-lock.sh,with-build-lock.sh,setup.sh} \
  "$demos/scripts/"
cp "$source_dir"/scripts/demo/*.sh "$demos/scripts/demo/"
{
  echo 'cmake_minimum_required(VERSION 3.18)'
  echo 'project(demo_probe NONE)'
  for built in client/Jinglebay/Jinglebay client/Tonalis/Tonalis tools/ko_standin_server; do
    [ -x "$binary_dir/$built" ] || fail "$binary_dir/$built is not built"
    echo "add_custom_target($(basename "$built") ALL COMMAND bash \${CMAKE_SOURCE_DIR}/place.sh" \
      "\${CMAKE_BINARY_DIR} $binary_dir/$built \${CMAKE_BINARY_DIR}/$built)"
  done
} >"$demos/CMakeLists.txt"
cat >"$demos/place.sh" <<'PLACE'
if [ -e "$1/hold" ]; then
  touch "$1/entered"
  until [ -e "$1/release" ]; do sleep 0.05; done
  rm -f "$1/hold"
fi
mkdir -p "$(dirname "$3")"
cp --remove-destination "$2" "$3"
PLACE
build=$demos/build
mkdir -p "$build"
touch "$build/hold"

# An X server of the test's own: with DISPLAY set a demo runs until its program is quit.
mkfifo "$tree/display-number"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$tree/display-number" \
  >"$tree/xvfb.log" 2>&1 &
read -r -t "$hang_guard_s" number <"$tree/display-number" || fail "Xvfb did not start"
export DISPLAY=:$number

# Starts a command in the background with its output in a log; sets started to its pid.
start() {
  local log=$1
  shift
  : >"$log"
  "$@" >"$log" 2>&1 &
  started=$!
}
# Waits until a log has a line matching a pattern, or its command has ended.
said_or_ended() {
  wait_for "grep -q -- '$3' '$2' || ! kill -0 $1 2>/dev/null"
}
# The pid of the program a demo of the tree runs, found by its file (a demo runs it from the
# tree's build folder or its own demo folder).
tree_program() {
  local exe
  for exe in /proc/[0-9]*/exe; do
    case "$(readlink "$exe" 2>/dev/null)" in "$demos"/*/"$1" | "$demos/"*/"$1 (deleted)")
      exe=${exe%/exe}
      echo "${exe#/proc/}"
      ;;
    esac
  done
}
# Waits until the demo's program shows a window; prints the program's pid.
demo_window() {
  local name=$1 program
  wait_for "[ -n \"\$(tree_program $name)\" ]" || fail "the $name demo started no $name"
  program=$(tree_program "$name")
  timeout "$hang_guard_s" xdotool search --sync --onlyvisible --pid "$program" >/dev/null ||
    fail "$name shows no window"
  echo "$program"
}

# While a run builds, a build of the same folder waits, and names it.
start "$tree/jinglebay-demo.log" bash "$demos/scripts/run.sh" jinglebay
jinglebay_run=$started
wait_for "[ -e '$build/entered' ] || ! kill -0 $jinglebay_run 2>/dev/null" ||
  fail "the Jinglebay demo's build hangs"
[ -e "$build/entered" ] || fail "the Jinglebay demo ended before its build"
start "$tree/rebuild.log" bash "$demos/scripts/build.sh" "$build"
rebuild=$started
said_or_ended "$rebuild" "$tree/rebuild.log" "waiting for $build" ||
  fail "a build during the demo's build neither waits nor ends"
grep -q "waiting for $build: scripts/run.sh jinglebay (pid $jinglebay_run) is configuring" \
  "$tree/rebuild.log" || fail "a build during the demo's build does not wait for it, naming it"
touch "$build/release"

said_or_ended "$jinglebay_run" "$tree/jinglebay-demo.log" "Jinglebay runs on $DISPLAY" ||
  fail "the Jinglebay demo hangs"
grep -q "Jinglebay runs on $DISPLAY" "$tree/jinglebay-demo.log" || fail "the Jinglebay demo ended"
jinglebay=$(demo_window Jinglebay)
jinglebay_folder=$demos/build/demo/jinglebay

# Runs started while that demo is open: what each says once it is under way, and its exit code
# when it ends by itself ("" while its demo stays open). None waits for the open demo.
runs=(
  "tonalis|Tonalis runs on $DISPLAY|"
  "jinglebay|is in use by|1"
)
for row in "${runs[@]}"; do
  IFS='|' read -r program expected code <<<"$row"
  start "$tree/$program-during.log" bash "$demos/scripts/run.sh" "$program"
  run=$started
  wait_for "grep -q -e '$expected' -e 'waiting for' '$tree/$program-during.log' || ! kill -0 $run 2>/dev/null" ||
    fail "run.sh $program started during a demo hangs"
  ! grep -q 'waiting for' "$tree/$program-during.log" ||
    fail "run.sh $program started during a demo waits for that demo"
  grep -q -- "$expected" "$tree/$program-during.log" ||
    fail "run.sh $program started during a demo does not say \"$expected\""
  if [ -n "$code" ]; then
    status=0
    wait "$run" || status=$?
    [ "$status" = "$code" ] || fail "run.sh $program started during a demo ended with $status"
    grep -q '退出' "$tree/$program-during.log" || fail "run.sh $program does not say how to quit"
  else
    tonalis_run=$run
    tonalis=$(demo_window Tonalis)
  fi
done

# The build that waited has gone on meanwhile and put new programs in build/; the open demos
# run what they were built with, in folders of their own, and end normally when quit (SIGTERM:
# the programs' ordinary quit, exit code 128 + 15).
rebuild_status=0
wait "$rebuild" || rebuild_status=$?
[ "$rebuild_status" = 0 ] || fail "the build that waited failed ($rebuild_status)"
[ ! "$build/client/Jinglebay/Jinglebay" -ef "/proc/$jinglebay/exe" ] ||
  fail "the build did not replace the program (the test shows nothing)"
[ -s "$jinglebay_folder/menu.json" ] || fail "the Jinglebay demo folder was touched"
for demo in "Jinglebay $jinglebay_run $jinglebay" "Tonalis $tonalis_run $tonalis"; do
  read -r name run program <<<"$demo"
  kill -0 "$program" 2>/dev/null || fail "$name ended while its demo should stay open"
  kill -TERM "$program"
  status=0
  wait "$run" || status=$?
  [ "$status" = 143 ] || fail "the $name demo ended with $status"
  grep -q "$name ended with exit code 143" "$tree/${name,,}-"*.log ||
    fail "$name did not end normally"
done
echo "PASS"
