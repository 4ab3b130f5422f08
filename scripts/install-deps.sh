#!/usr/bin/env bash
# Installs the Debian 12 packages Quillora needs, when any is missing.
#
#   scripts/install-deps.sh run      what building and running the program need (scripts/run.sh)
#   scripts/install-deps.sh package  that, and what building the Debian package needs (scripts/package.sh)
#   scripts/install-deps.sh [test]   everything: the above, and what the tests, benchmarks,
#                                    sanitizers and fuzzing need (the default)
set -euo pipefail
cd "$(dirname "$0")/.."

what="${1:-test}"

# Building and running. The installed program's own needs beyond the libraries it links (fonts,
# Qt's platform plugins) are listed once, in packaging/runtime-depends, which the package uses too.
run_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev libxkbcommon-dev
  libpulse-dev libjack-jackd2-dev libpipewire-0.3-dev libasound2-dev libsndfile1-dev libdbus-1-dev
  ableton-link-dev
)
mapfile -t runtime < <(grep -v '^#' packaging/runtime-depends | grep .)
run_packages+=("${runtime[@]}")

# Building the Debian package: CPack reads the program's library needs with dpkg-shlibdeps
# (dpkg-dev, in build-essential) and recognises executables with file.
package_packages=(file)

# Testing, benchmarks, sanitizers and fuzzing, on top of building and running.
test_packages=(
  ccache git
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xdotool x11-utils imagemagick pulseaudio pulseaudio-utils
  at-spi2-core python3-gi gir1.2-atspi-2.0
  pipewire pipewire-pulse pipewire-bin wireplumber dbus-daemon jackd2 libasound2-plugins stress-ng
  openbox xfwm4
  python3 clang libclang-rt-14-dev clang-format-14
  desktop-file-utils appstream shared-mime-info
)

case "$what" in
  run) packages=("${run_packages[@]}") ;;
  package) packages=("${run_packages[@]}" "${package_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${package_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: scripts/install-deps.sh [run|package|test]" >&2
    exit 2
    ;;
esac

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
