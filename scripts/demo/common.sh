# What both demos do alike; sourced by scripts/demo/<program>.sh after it set root and build.

# Says what happens, takes build/ (a second run meanwhile waits and says for what), sets up the
# machine, builds only what the demo needs (the program, the stand-in API server and what they
# link; no test, no benchmark) and sets program to the program's path. build/ stays held until
# demo_take_binaries.
demo_build_program() {
  # shellcheck source=../build-lock.sh
  source "$root/scripts/build-lock.sh"
  ko_take_build_folder "$build" "scripts/run.sh ${1,,}"
  echo "Setting up (Debian packages, only those missing) and building $1 and the stand-in API" \
    "server in build/: a first build takes about a minute on 8 cores, longer on fewer; later" \
    "runs take seconds." >&2
  bash "$root/scripts/setup.sh" >&2
  bash "$root/scripts/build.sh" "$build" --target "$1" ko_standin_server >&2
  program=$(find "$build/client/$1" -maxdepth 2 -type f -name "$1" -perm -u+x | head -n1)
  if [ -z "$program" ]; then
    echo "The $1 program was not built." >&2
    return 1
  fi
}

# Puts the program and the stand-in server the build made into the demo folder's bin/ (hard
# links, copies on another file system), sets program and server to them, and lets go of
# build/: a build meanwhile makes new files in build/ (the linker replaces an executable, it
# does not write into it) and leaves these as they are, so the demo runs what it was built with
# and never holds build/ while it stays open.
demo_take_binaries() {
  local file
  mkdir -p "$demo/bin"
  for file in "$program" "$build/tools/ko_standin_server"; do
    ln "$file" "$demo/bin/" 2>/dev/null || cp "$file" "$demo/bin/"
  done
  program=$demo/bin/$(basename "$program")
  server=$demo/bin/ko_standin_server
  ko_let_go_build_folder
}

# The processes, other than this script, that work in the folder or hold a file in it, as
# "name (pid N)" lines.
demo_folder_users() {
  local folder=$1 proc pid cwd
  for proc in /proc/[0-9]*; do
    pid=${proc#/proc/}
    [ "$pid" = "$$" ] && continue
    cwd=$(readlink "$proc/cwd" 2>/dev/null) || continue
    if [[ $cwd == "$folder" || $cwd == "$folder"/* ]] \
      || find "$proc/fd" -maxdepth 1 -lname "$folder/*" 2>/dev/null | grep -q .; then
      echo "$(cat "$proc/comm" 2>/dev/null) (pid $pid)"
    fi
  done
}

# Makes the demo folder afresh, unless a running program still uses it: then it says which one
# and how to quit it, and ends this run with exit code 1, leaving the folder as it is.
# Sets demo to the folder's full path; records this run beside it for a later start to name.
demo_claim_folder() {
  local program=$1 folder users
  mkdir -p "$(dirname "$demo")"
  folder=$(readlink -f "$demo")
  demo_run_note=$folder.run
  exec 9>"$folder.lock"
  flock 9
  # From the root folder, so that the check's own processes do not count.
  users=$(cd / && demo_folder_users "$folder")
  if [ -n "$users" ]; then
    exec 9>&-
    {
      echo "The $program demo folder $folder is in use by:"
      sed 's/^/  /' <<<"$users"
      [ -s "$demo_run_note" ] && sed 's/^/  /' "$demo_run_note"
      echo "This run stops here and leaves that folder as it is. Quit the running $program first"
      echo "(its tray menu \"退出\" or its close button; under Xvfb it ends by itself), or give"
      echo "this run a folder of its own: KO_DEMO_DIR=/tmp/$program-demo-2 bash scripts/run.sh ${program,,}"
    } >&2
    exit 1
  fi
  rm -rf "$folder"
  mkdir -p "$folder"
  local where="under Xvfb"
  [ -n "${DISPLAY:-}" ] && where="on display $DISPLAY"
  echo "started by the demo run of $(date '+%H:%M:%S') (pid $$), $where" >"$demo_run_note"
  exec 9>&-
  demo=$folder
  export KO_DEMO_DIR=$folder
  trap demo_end EXIT
}

# Runs when the demo script ends: stops what the demo started for itself.
demo_end() {
  if [ -n "${pulse_pid:-}" ]; then
    kill "$pulse_pid" 2>/dev/null || true
    wait "$pulse_pid" 2>/dev/null || true
  fi
  if [ -n "${demo_run_note:-}" ] && grep -q "(pid $$)" "$demo_run_note" 2>/dev/null; then
    rm -f "$demo_run_note"
  fi
}

# Node.js is started with start.js from the working folder at start-up; the demo's does nothing.
demo_write_start_js() {
  echo '// The program starts this script at start-up; the demo needs nothing from it.' >start.js
}

# Gives the program a runtime folder of the demo's own ($demo/runtime) and a sound server: the
# user's when one answers, else a private PulseAudio with a null sink, stopped when the demo
# ends. Sets sound_note to say which.
demo_use_runtime_and_sound() {
  local runtime=$demo/runtime client_conf=$demo/pulse-client.conf server
  mkdir -p "$runtime"
  chmod 700 "$runtime"
  # Only asks; never starts a sound server for the user.
  echo "autospawn = no" >"$client_conf"
  if server=$(PULSE_CLIENTCONFIG=$client_conf LC_ALL=C pactl info 2>/dev/null \
    | sed -n 's/^Server String: //p') && [ -n "$server" ]; then
    case "$server" in /*) server=unix:$server ;; esac
    export PULSE_SERVER=$server
    sound_note="Sound: through your sound server ($server)."
  else
    mkdir -p "$demo/pulse-home"
    # Tied to this script: it dies with it, also when the script is killed.
    HOME=$demo/pulse-home XDG_RUNTIME_DIR=$runtime setpriv --pdeathsig TERM -- \
      pulseaudio -n --daemonize=no --exit-idle-time=-1 \
      --load="module-native-protocol-unix auth-anonymous=1" \
      --load="module-null-sink sink_name=demo_speakers" >"$demo/pulseaudio.log" 2>&1 &
    pulse_pid=$!
    export PULSE_SERVER=unix:$runtime/pulse/native
    local tries
    for tries in $(seq 100); do
      PULSE_CLIENTCONFIG=$client_conf pactl list short sinks 2>/dev/null | grep -q demo_speakers \
        && break
      if ! kill -0 "$pulse_pid" 2>/dev/null || [ "$tries" = 100 ]; then
        echo "No sound server was reachable and the demo's own PulseAudio did not start:" >&2
        cat "$demo/pulseaudio.log" >&2
        return 1
      fi
      sleep 0.1
    done
    sound_note="Sound: no sound server was reachable, so the demo started its own PulseAudio\
 (pid $pulse_pid) with a null sink, \"demo_speakers\": effects play there without being heard.\
 It stops when the demo ends."
  fi
  export PULSE_CLIENTCONFIG=$client_conf
  # The session bus and a Wayland display are found through the runtime folder when their
  # addresses are not given in full.
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
  fi
  case "${WAYLAND_DISPLAY:-/}" in
    /*) ;;
    *) export WAYLAND_DISPLAY=${XDG_RUNTIME_DIR:-}/$WAYLAND_DISPLAY ;;
  esac
  export XDG_RUNTIME_DIR=$runtime
}

# Starts the stand-in API server on the scenario file and sets base_url. The server quits when
# its standard input, this script's pipe, closes: when the demo ends.
demo_start_server() {
  coproc SERVER {
    exec "$server" --scenario "$1" --log requests.jsonl \
      --quit-on-eof 2>server.log
  }
  if ! read -r -t 30 base_url <&"${SERVER[0]}"; then
    echo "The stand-in API server did not start:" >&2
    cat server.log >&2
    return 1
  fi
}

# Inside Xvfb: a tray at the bottom right, then the program with its output in the log file;
# sets tray_pid and app_pid. Neither program draws with OpenGL: Qt is kept from loading a GL
# driver for Xvfb (Mesa's software one), which only costs start-up time there.
demo_start_with_tray() {
  local log=$1
  shift
  # A desktop colour of its own: Xvfb's black root would hide a black margin round a window.
  convert -size 1280x1024 'xc:#3c8d2f' "$demo/screen/desktop.png"
  # It paints the root, then exits with 1 all the same.
  display -window root "$demo/screen/desktop.png" 2>/dev/null || true
  trayer --edge bottom --align right --widthtype pixel --width 64 --heighttype pixel \
    --height 24 >/dev/null 2>&1 &
  tray_pid=$!
  QT_XCB_GL_INTEGRATION=none "$@" >"$log" 2>&1 &
  app_pid=$!
}

# Xvfb's arguments for a screen of the given size whose pixels, as a monitor would show them,
# are kept in a file (in the demo folder's screen/) that demo_screenshot reads; reading the root
# instead (import, xwd) shows a shaped window's cut-away margin black. No reset when the
# desktop's painter leaves, and no pointer drawn over the picture.
demo_xvfb_screen() {
  mkdir -p "$demo/screen"
  echo "-screen 0 $1x24 -fbdir $demo/screen -noreset -nocursor"
}

# Inside Xvfb: saves what the screen shows as a PNG.
demo_screenshot() {
  convert "xwd:$demo/screen/Xvfb_screen0" "$1"
}

# Inside Xvfb: waits until the program shows a window whose name or class matches, and prints
# the id of the largest. When the program ends first, or no window shows within 30 s, says so with the
# program's exit code and output, and returns 1.
demo_wait_for_window() {
  local kind=$1 pattern=$2 log=$3 window="" _
  for _ in $(seq 150); do
    # The largest such window, at least 100 pixels wide: the tray icon has a small one of the
    # same class.
    window=$(xdotool search --onlyvisible "$kind" "$pattern" 2>/dev/null \
      | while read -r id; do
        eval "$(xdotool getwindowgeometry --shell "$id")"
        [ "$WIDTH" -ge 100 ] && echo "$((WIDTH * HEIGHT)) $id"
      done | sort -n | tail -n1 | cut -d' ' -f2 || true)
    [ -n "$window" ] && break
    if ! kill -0 "$app_pid" 2>/dev/null; then
      local code=0
      wait "$app_pid" || code=$?
      echo "The program ended before it showed a window (exit code $code); its output:" >&2
      cat "$log" >&2
      return 1
    fi
    sleep 0.2
  done
  if [ -z "$window" ]; then
    echo "The program showed no window within 30 s; its output:" >&2
    cat "$log" >&2
    return 1
  fi
  echo "$window"
}
