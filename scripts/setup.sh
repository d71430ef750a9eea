#!/usr/bin/env bash
# Installs, from Debian's packages, everything the build, the tests and the demo need.
# Quick when everything is already present.
set -euo pipefail

packages=(
  cmake ninja-build pkg-config g++
  qtbase5-dev libqt5x11extras5-dev
  protobuf-compiler libprotobuf-dev
  libsqlite3-dev libsqlitecpp-dev sqlite3
  zlib1g-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev ffmpeg
  portaudio19-dev libasound2-dev libjack-jackd2-dev libasound2-plugins pulseaudio pulseaudio-utils
  libx11-dev xvfb xauth xdotool xbindkeys x11-utils trayer imagemagick dbus-daemon
  openbox xcompmgr strace
  sox libsox-fmt-mp3 openssl
  libbenchmark-dev fonts-wqy-microhei
  clang libclang-rt-14-dev libssl-dev
  fuse3 libfuse3-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
fi
