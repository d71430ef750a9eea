# What both demos do alike; sourced by scripts/demo/<program>.sh after it set root and build.

# Sets up the machine, builds, and prints the path of the named program.
demo_build_program() {
  bash "$root/scripts/setup.sh" >&2
  bash "$root/scripts/build.sh" build >&2
  local program
  program=$(find "$build/client/$1" -maxdepth 2 -type f -name "$1" -perm -u+x | head -n1)
  if [ -z "$program" ]; then
    echo "The $1 program was not built." >&2
    return 1
  fi
  echo "$program"
}

# Node.js is started with start.js from the working folder at start-up; the demo's does nothing.
demo_write_start_js() {
  echo '// The program starts this script at start-up; the demo needs nothing from it.' >start.js
}

# Starts the stand-in API server on the scenario file and sets base_url. The server quits when
# its standard input, this script's pipe, closes: when the demo ends.
demo_start_server() {
  coproc SERVER {
    exec "$build/tools/ko_standin_server" --scenario "$1" --log requests.jsonl \
      --quit-on-eof 2>server.log
  }
  if ! read -r -t 30 base_url <&"${SERVER[0]}"; then
    echo "The stand-in API server did not start:" >&2
    cat server.log >&2
    return 1
  fi
}

# Inside Xvfb: a tray at the bottom right, then the program with its output in the log file;
# sets tray_pid and app_pid.
demo_start_with_tray() {
  local log=$1
  shift
  trayer --edge bottom --align right --widthtype pixel --width 64 --heighttype pixel \
    --height 24 >/dev/null 2>&1 &
  tray_pid=$!
  "$@" >"$log" 2>&1 &
  app_pid=$!
}
