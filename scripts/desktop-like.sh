#!/usr/bin/env bash
# Runs a command as on a user's desktop, to show that the tests bring their own parts:
#   scripts/desktop-like.sh COMMAND [ARGS...]
# In a mount namespace of its own (root only; nothing outside sees it) the system's ALSA set-up
# (/etc/asound.conf) defines a sound card, a plug on the null PCM, and the user has a session:
# XDG_RUNTIME_DIR set, a PulseAudio answering at $XDG_RUNTIME_DIR/pulse/native with a default
# sink, a display (an Xvfb as DISPLAY), a session bus, a HOME with an .asoundrc, and a /dev/shm of
# its own. After the command it checks that nothing connected to the user's sound server or
# display, and fails when something did: a test must never use the user's.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
if ! unshare --mount --propagation private true 2>/dev/null; then
  echo "desktop-like: cannot make a mount namespace here (needs root)" >&2
  exit 1
fi

if [ "${KO_DESKTOP_LIKE_INSIDE:-}" != 1 ]; then
  exec unshare --mount --propagation private -- env KO_DESKTOP_LIKE_INSIDE=1 bash "$0" "$@"
fi

desk=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  umount /etc 2>/dev/null || true
  rm -rf "$desk"
}
trap cleanup EXIT

# The system's files, seen only here: /etc through an overlay whose changes stay in $desk.
mkdir -p "$desk/etc-changes" "$desk/etc-work"
mount -t overlay ko-desktop-etc \
  -o "lowerdir=/etc,upperdir=$desk/etc-changes,workdir=$desk/etc-work" /etc
cat >/etc/asound.conf <<'EOF'
# A machine with a sound card: the default device plays, as fast as the CPU allows.
pcm.!default { type plug slave.pcm "null" }
EOF
mount -t tmpfs -o mode=1777,nosuid,nodev ko-desktop-shm /dev/shm

# The user's session.
export HOME="$desk/home" XDG_RUNTIME_DIR="$desk/runtime"
mkdir -p "$HOME/.config" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset PULSE_SERVER XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME APPDATA
cat >"$HOME/.asoundrc" <<'EOF'
pcm.desktop_pulse { type pulse }
EOF

pulseaudio -n --daemonize=no --exit-idle-time=-1 --log-target=file:"$desk/pulse.log" \
  --log-level=info --load=module-native-protocol-unix \
  --load="module-null-sink sink_name=desktop_speakers" &
pids+=($!)
for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
pactl info >/dev/null || { echo "desktop-like: the user's PulseAudio does not start" >&2; exit 1; }
pactl set-sink-volume desktop_speakers 37%

Xvfb -displayfd 1 -audit 4 -nolisten tcp -screen 0 1024x768x24 >"$desk/display" 2>"$desk/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$desk/display" ] && break
  sleep 0.1
done
[ -s "$desk/display" ] || { echo "desktop-like: the user's display does not start" >&2; exit 1; }
DISPLAY=":$(head -n 1 "$desk/display")"
export DISPLAY

bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 | tr '\n' ' ')
read -r DBUS_SESSION_BUS_ADDRESS bus_pid <<<"$bus"
export DBUS_SESSION_BUS_ADDRESS
pids+=("$bus_pid")

sound_clients() { grep -c 'Created .* "Native client' "$desk/pulse.log" || true; }
display_clients() { grep -c 'connected from' "$desk/xvfb.log" || true; }
touch "$desk/started"
sound_before=$(sound_clients)
display_before=$(display_clients)
echo "desktop-like: /etc/asound.conf with a card, PulseAudio at $XDG_RUNTIME_DIR/pulse/native," \
  "DISPLAY=$DISPLAY, a session bus"

status=0
"$@" || status=$?

fault=0
if [ "$(sound_clients)" != "$sound_before" ]; then
  echo "desktop-like: something connected to the user's sound server:" >&2
  grep 'Native client' "$desk/pulse.log" | tail -n 5 >&2
  fault=1
fi
if [ "$(pactl get-sink-volume desktop_speakers | grep -o '[0-9]*%' | head -n 1)" != 37% ] ||
  [ "$(pactl get-default-sink)" != desktop_speakers ]; then
  echo "desktop-like: the user's sound server was changed" >&2
  fault=1
fi
if [ "$(display_clients)" != "$display_before" ]; then
  echo "desktop-like: something connected to the user's display:" >&2
  grep 'connected from' "$desk/xvfb.log" | tail -n 5 >&2
  fault=1
fi
if [ -n "$(find "$HOME" -newer "$desk/started" -not -path "$HOME/.config/pulse*" -print -quit)" ]; then
  echo "desktop-like: something wrote into the user's HOME:" >&2
  find "$HOME" -newer "$desk/started" | head -n 5 >&2
  fault=1
fi
[ "$status" -ne 0 ] && exit "$status"
exit "$fault"
