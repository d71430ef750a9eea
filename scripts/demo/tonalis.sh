#!/usr/bin/env bash
# Tonalis demo: sets up and builds, then starts Tonalis against the stand-in API server, on a
# simulated desktop where KuGou plays a song and an auto-tune plug-in window (type 2) is open.
# The server answers the key search with three keys and sends one notice.
# What Tonalis posts to the plug-in window is appended to the desktop journal (the script
# prints its path): tick "自动电音" and click the player's row to see the clicks and keys.
# With DISPLAY set it runs on that display until you quit it (tray menu or close button);
# without one it runs under Xvfb, ticks "自动电音" itself, takes a screenshot and prints
# both paths.
#   scripts/demo/tonalis.sh [--signed-out]
#   --signed-out  the server answers that the user is not signed in, so the login window
#                 shows: any code request is granted, the first sign-in is refused with
#                 "验证码错误，请重新输入", the next one is accepted. Under Xvfb the script asks
#                 for a code, signs in twice and takes a screenshot of the refused sign-in.
#   KO_DEMO_DIR   where the demo folder goes (default build/demo/tonalis; remade each run,
#                 unless a running program still uses it: then this run stops with exit code 1)
set -euo pipefail
self=$(readlink -f "$0")
root=$(cd "$(dirname "$self")/../.." && pwd)
build=$root/build
# shellcheck source=common.sh
source "$root/scripts/demo/common.sh"
demo=${KO_DEMO_DIR:-$build/demo/tonalis}

# The part that runs inside Xvfb (the script calls itself through xvfb-run).
if [ "${1:-}" = "--screenshot" ]; then
  shot=$2
  shift 2
  demo_start_with_tray "$demo/tonalis.log" "$@"
  stop() {
    kill "$app_pid" "$tray_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  }
  # The main window shows once the server said the user is signed in, the login window once
  # it said not.
  if ! window=$(demo_wait_for_window --name "柯朵坊调门精灵" "$demo/tonalis.log"); then
    stop
    exit 1
  fi
  eval "$(xdotool getwindowgeometry --shell "$window")"
  if [ "${KO_DEMO_SIGNED_OUT:-}" = 1 ]; then
    # The login window's panel lies 10 px inside the window; the fields are centred in it.
    middle=$((X + WIDTH / 2))
    fill() { xdotool mousemove "$1" "$2" click 1 key ctrl+a type "$3"; }
    fill "$middle" $((Y + HEIGHT - 10 - 71 - 44 - 78 - 48 - 24)) 13812345678
    # The code button, at the right of the code field, starts its countdown.
    xdotool mousemove $((X + WIDTH - 10 - 36 - 20)) $((Y + HEIGHT - 10 - 71 - 44 - 78 - 24)) click 1
    fill $((X + 10 + 36 + 60)) $((Y + HEIGHT - 10 - 71 - 44 - 78 - 24)) 1234
    login() { xdotool mousemove "$middle" $((Y + HEIGHT - 10 - 71 - 22)) click 1; }
    login
    for _ in $(seq 100); do
      grep -q '"cmd":6100' "$demo/requests.jsonl" 2>/dev/null && break
      sleep 0.1
    done
    sleep 1
    demo_screenshot "$shot"
    # The second sign-in is accepted: the main window replaces the login window.
    login
    for _ in $(seq 100); do
      [ "$(grep -c '"cmd":6100' "$demo/requests.jsonl")" -ge 2 ] && break
      sleep 0.1
    done
    sleep 2
    xdotool search --onlyvisible --name "柯朵坊调门精灵" \
      | while read -r id; do
        eval "$(xdotool getwindowgeometry --shell "$id")"
        echo "${WIDTH}x$HEIGHT"
      done >"$demo/windows-after-login.txt"
    stop
    exit 0
  fi
  # The watcher's first cycles find the song and the plug-in (every 2 s), the answer fills
  # the row and the list.
  for _ in $(seq 100); do
    grep -q '"cmd":6003' "$demo/requests.jsonl" 2>/dev/null && break
    sleep 0.1
  done
  sleep 3
  # The window has grown to hold the results by now.
  eval "$(xdotool getwindowgeometry --shell "$window")"
  # "自动电音" in the strip at the window's bottom, then a click on the player's row (above
  # the notice) asks for the key again, and this time the first key goes to the plug-in.
  xdotool mousemove $((X + 64)) $((Y + HEIGHT - 10 - 25)) click 1
  sleep 0.5
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 10 - 50 - 6 - 64 - 6 - 32)) click 1
  sleep 2
  demo_screenshot "$shot"
  stop
  exit 0
fi

signed_out=0
case "${1:-}" in
  "") ;;
  --signed-out) signed_out=1 ;;
  *)
    echo "usage: $0 [--signed-out]" >&2
    exit 2
    ;;
esac

demo_build_program Tonalis
demo_claim_folder Tonalis
demo_take_binaries
tonalis=$program
mkdir -p "$demo/config" "$demo/tmp" "$demo/appdata"
cd "$demo"

demo_write_start_js

# The API server: signed in, three keys for any song, one notice.
keys=""
for key in "G Major" "E Minor" "C Major"; do
  keys+=" tonals { music_name: '晚风' music_author: '林小舟' music_keynote: '$key' music_process: 'KuGou.exe' }"
done
if [ "$signed_out" = 1 ]; then
  login='"6102": { "respond": "err: ERROR_UNKNOW cmd: CMD_TN_USER_LOGIN_VALID" },
    "6101": { "respond": "err: ERROR_OK cmd: CMD_TN_GET_USER_LOGIN_PHONE_CODE" },
    "6100": [ { "respond": "err: ERROR_UNKNOW cmd: CMD_TN_USER_LOGIN errMsg: \"验证码错误，请重新输入\"" },
              { "respond": "err: ERROR_OK cmd: CMD_TN_USER_LOGIN" } ],'
else
  login='"6102": { "respond": "err: ERROR_OK cmd: CMD_TN_USER_LOGIN_VALID" },'
fi
cat >api.json <<JSON
{ "commands": {
    $login
    "6003": { "respond": "err: ERROR_OK cmd: CMD_TN_GET tonal_resp { music_name: '晚风' music_process: 'KuGou.exe'$keys }" },
    "6008": { "respond": "err: ERROR_OK cmd: CMD_TN_GET_NOTICE_MSG tonal_notices { msg: '欢迎使用调门精灵：今晚八点直播间见' }" } } }
JSON

# The desktop Tonalis sees: KuGou playing a song, a host program holding a type-2 plug-in.
cat >desktop.json <<'JSON'
{ "density": 96,
  "processes": [ { "pid": 4100, "exe": "KuGou.exe" }, { "pid": 4200, "exe": "LiveHost.exe" } ],
  "windows": [
    { "id": 1, "pid": 4100, "class": "kugou_ui", "title": "林小舟 - 晚风 - 酷狗音乐" },
    { "id": 2, "pid": 4200, "class": "LiveHostWindow", "title": "Live Host",
      "children": [ { "id": 3, "class": "ATEvoPluginWndClass", "title": "Auto-Tune" } ] } ] }
JSON
: >desktop-journal.jsonl

demo_start_server api.json

export KO_API_BASE_URL=$base_url
export TONALIS_DESKTOP=$demo/desktop.json
export TONALIS_DESKTOP_LOG=$demo/desktop-journal.jsonl
export XDG_CONFIG_HOME=$demo/config
export TMPDIR=$demo/tmp
export APPDATA=$demo/appdata
echo "Demo folder: $demo (API answers from api.json by $base_url, desktop from desktop.json)"
echo "Plug-in journal: $TONALIS_DESKTOP_LOG"

if [ "$signed_out" = 1 ]; then
  echo "Signed out: the login window shows. Any phone number of the right form gets a code;" \
    "the first sign-in is refused with \"验证码错误，请重新输入\", the next one is accepted."
fi

if [ -n "${DISPLAY:-}" ]; then
  echo "Tonalis runs on $DISPLAY; quit it from its tray menu or its close button."
  code=0
  "$tonalis" || code=$?
  echo "Tonalis ended with exit code $code."
  exit "$code"
elif [ "$signed_out" = 1 ]; then
  shot=$demo/tonalis-login.png
  KO_DEMO_SIGNED_OUT=1 xvfb-run -a -s "$(demo_xvfb_screen 640x600)" bash "$self" --screenshot "$shot" \
    "$tonalis"
  echo "No DISPLAY: Tonalis ran under Xvfb; the script asked for a code and signed in twice." \
    "Screenshot of the refused sign-in: $shot"
  shown=$(paste -sd' ' windows-after-login.txt)
  if [ -z "$shown" ]; then
    echo "The second sign-in opened no window; Tonalis's output is in $demo/tonalis.log." >&2
    exit 1
  fi
  echo "Windows shown after the second sign-in: $shown"
else
  shot=$demo/tonalis.png
  xvfb-run -a -s "$(demo_xvfb_screen 640x600)" bash "$self" --screenshot "$shot" "$tonalis"
  echo "No DISPLAY: Tonalis ran under Xvfb. Screenshot: $shot"
  posted=$(grep -c '"op":"post"' "$TONALIS_DESKTOP_LOG" || true)
  if [ "$posted" = 0 ]; then
    echo "Nothing reached the plug-in window; Tonalis's output is in $demo/tonalis.log." >&2
    exit 1
  fi
  echo "Posted to the plug-in window: $posted messages"
fi
