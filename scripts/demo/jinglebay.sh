#!/usr/bin/env bash
# Jinglebay demo: sets up and builds, makes a demo folder with effect files in three classes,
# answers the effect menu from the stand-in API server and starts Jinglebay there.
# With DISPLAY set it runs on that display until you quit it (tray menu or close button);
# without one it runs under Xvfb, plays an effect, takes a screenshot and prints its path.
# Sound goes to the user's sound server, or to a private PulseAudio when none answers.
#   KO_DEMO_DIR   where the demo folder goes (default build/demo/jinglebay; remade each run,
#                 unless a running program still uses it: then this run stops with exit code 1)
set -euo pipefail
self=$(readlink -f "$0")
root=$(cd "$(dirname "$self")/../.." && pwd)
build=$root/build
# shellcheck source=common.sh
source "$root/scripts/demo/common.sh"
demo=${KO_DEMO_DIR:-$build/demo/jinglebay}

# The part that runs inside Xvfb (the script calls itself through xvfb-run).
if [ "${1:-}" = "--screenshot" ]; then
  shot=$2
  shift 2
  demo_start_with_tray "$demo/jinglebay.log" "$@"
  stop() {
    kill "$app_pid" "$tray_pid" "${recorder_pid:-}" "${silence_pid:-}" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  }
  if ! window=$(demo_wait_for_window --class Jinglebay "$demo/jinglebay.log"); then
    stop
    exit 1
  fi
  # The window shows once the program is up; the menu answer then fills the pages.
  for _ in $(seq 100); do
    [ -s "$demo/requests.jsonl" ] && break
    sleep 0.1
  done
  sleep 2
  # Plays the first effect ("登场", 1.5 s) with a click on its name, recording what reaches
  # the sound server; the screenshot shows it playing.
  # A sink with nothing to play sends nothing to its monitor: a stream of silence keeps it
  # sending, so the recorder's first bytes say that it records; only then is the effect
  # clicked, however long the recorder took to start on a loaded machine.
  pacat --latency-msec=10 /dev/zero 2>/dev/null &
  silence_pid=$!
  parec -d @DEFAULT_MONITOR@ --format=s16le --channels=1 --rate=8000 --latency-msec=50 \
    >"$demo/played.raw" 2>/dev/null &
  recorder_pid=$!
  for _ in $(seq 100); do
    [ -s "$demo/played.raw" ] && break
    sleep 0.1
  done
  eval "$(xdotool getwindowgeometry --shell "$window")"
  # The colour of the effect's button, right of its name, before, while and after it plays.
  mark() { import -window root -crop "1x1+$((X + 100))+$((Y + 166))" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}'; }
  idle_mark=$(mark)
  xdotool mousemove $((X + 60)) $((Y + 176)) click 1
  # Away from the button, whose hover colour would hide its playing mark.
  xdotool mousemove $((X + WIDTH + 100)) $((Y + 300))
  sleep 0.5
  demo_screenshot "$shot"
  playing_mark=$(mark)
  sleep 3
  if [ "$playing_mark" = "$idle_mark" ]; then
    echo "no playing mark showed" >"$demo/mark.txt"
  elif [ "$(mark)" = "$playing_mark" ]; then
    echo "the playing mark stayed" >"$demo/mark.txt"
  else
    echo "the playing mark came and went" >"$demo/mark.txt"
  fi
  kill "$recorder_pid" "$silence_pid" 2>/dev/null || true
  wait "$recorder_pid" "$silence_pid" 2>/dev/null || true
  stop
  exit 0
fi

demo_build_program Jinglebay
demo_claim_folder Jinglebay
demo_take_binaries
jinglebay=$program
mkdir -p "$demo/anchor" "$demo/appdata"
cd "$demo"

demo_write_start_js
demo_use_runtime_and_sound

# Effect files, by class: "class|name|file|ffmpeg source".
effects=(
  "开场|登场|anchor/open/fanfare.mp3|aevalsrc=0.4*sin(2*PI*(523+262*floor(t*4))*t)*exp(-0.3*t):d=1.5"
  "开场|鼓点|anchor/open/drum.mp3|aevalsrc=0.8*sin(2*PI*60*t)*exp(-8*mod(t\,0.5)):d=2"
  "搞笑|滑音|anchor/fun/slide.mp3|aevalsrc=0.4*sin(2*PI*(200+300*t)*t):d=1.5"
  "搞笑|嘀嘀|anchor/fun/beep.mp3|aevalsrc=0.4*sin(2*PI*1000*t)*lt(mod(t\,0.25)\,0.12):d=1"
  "氛围|掌声|anchor/mood/applause.mp3|anoisesrc=color=pink:amplitude=0.3:d=3"
  "氛围|风声|anchor/mood/wind.mp3|anoisesrc=color=brown:amplitude=0.4:d=4"
)

menu="err: ERROR_OK cmd: CMD_ANCHOR_GET_MENU anchor_menu {"
current_class=""
favourites=()
for entry in "${effects[@]}"; do
  IFS='|' read -r class name file source <<<"$entry"
  mkdir -p "$(dirname "$file")"
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "$source" -ac 2 -ar 44100 \
    -c:a libmp3lame -b:a 128k "$file"
  md5=$(md5sum "$file" | cut -d' ' -f1)
  if [ "$class" != "$current_class" ]; then
    [ -n "$current_class" ] && menu+=" }"
    menu+=" classes { name: '$class'"
    current_class=$class
  fi
  menu+=" effects { name: '$name' md5: '$md5' class_name: '$class' }"
  [ ${#favourites[@]} -lt 3 ] && favourites+=("$md5")
done
menu+=" } }"
printf '{ "commands": { "7002": { "respond": "%s" } } }\n' "$menu" >menu.json

# Three favourites on the "常用" page, the first with Ctrl+Shift+Alt+F1.
db=appdata/koanchor/cache.db
mkdir -p "$(dirname "$db")"
sqlite3 "$db" <<SQL
CREATE TABLE local_common_audio (id INTEGER PRIMARY KEY AUTOINCREMENT, audio_md5 STRING UNIQUE,
  audio_shortcut_modifier INTEGER, audio_shortcut_key INTEGER);
INSERT INTO local_common_audio (audio_md5, audio_shortcut_modifier, audio_shortcut_key)
  VALUES ('${favourites[0]}', 7, 112), ('${favourites[1]}', 0, 0), ('${favourites[2]}', 0, 0);
SQL

demo_start_server menu.json

export APPDATA=$demo/appdata
# Instances of the demo's own: a Jinglebay of the user's neither stops the demo's nor is stopped.
export JINGLEBAY_INSTANCE=$demo
export KO_API_BASE_URL=$base_url
echo "Demo folder: $demo (effects in anchor/, menu answered from menu.json by $base_url)"

echo "$sound_note"

if [ -n "${DISPLAY:-}" ]; then
  echo "Jinglebay runs on $DISPLAY; quit it from its tray menu or its close button."
  code=0
  "$jinglebay" || code=$?
  echo "Jinglebay ended with exit code $code."
  exit "$code"
else
  shot=$demo/jinglebay.png
  xvfb-run -a -s "$(demo_xvfb_screen 800x760)" bash "$self" --screenshot "$shot" "$jinglebay"
  # Samples (1/8000 s each) above 0.1 % of full scale.
  played=$(od -An -v -td2 -w2 played.raw | awk '$1 > 32 || $1 < -32 { n++ } END { printf "%.1f", n / 8000 }')
  mark=$(cat mark.txt 2>/dev/null || echo "nothing was seen")
  if [ "$played" = 0.0 ] || [ "$mark" != "the playing mark came and went" ]; then
    # A demo that played nothing must not look like one that worked.
    echo "No DISPLAY: Jinglebay ran under Xvfb but its first effect did not play as it should:" \
      "${played} s of sound reached the sound server; on its button $mark." \
      "Its output is in $demo/jinglebay.log. Screenshot: $shot" >&2
    exit 1
  fi
  echo "No DISPLAY: Jinglebay ran under Xvfb and played its first effect: ${played} s of sound" \
    "reached the sound server; on its button $mark. Screenshot: $shot"
fi
