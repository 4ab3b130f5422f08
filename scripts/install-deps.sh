#!/usr/bin/env bash
# Installs every Debian 12 package Quillora needs to build, run and test, when any is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev libgl-dev libxkbcommon-dev
  libsdl2-dev libsndfile1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-liberation  # Liberation Sans and Liberation Sans Narrow: the families the program asks for
  xvfb xdotool x11-utils imagemagick pulseaudio pulseaudio-utils
  openbox xfwm4 dbus-daemon
  python3 clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
