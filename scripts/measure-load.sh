#!/usr/bin/env bash
# Measurement (not part of CI): how much of a core the whole program takes under the heaviest
# loop a user can set up: all 256 cells active at 1 ms steps, on a private X display and a private
# PulseAudio null sink.
#
#   scripts/measure-load.sh [SECONDS] [PROGRAM]    defaults: 30 seconds, build/quillora
#
# Counts the CPU time of all the program's threads (utime + stime of /proc/PID/stat) over SECONDS
# once the loop has run for 5 s, and prints it as a share of one core. Passes under 40 %.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
program="${2:-build/quillora}"

source scripts/lib/desktop_session.sh
program="$(resolve_program "$program")"
start_program_session "$program"
load_heaviest
play_button
sleep 5

ticks() { awk '{print $14 + $15}' "/proc/$APP_PID/stat"; }
hz="$(getconf CLK_TCK)"
t0="$(ticks)"
start="$(date +%s.%N)"
sleep "$seconds"
t1="$(ticks)"
end="$(date +%s.%N)"
share="$(awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s="$start" -v e="$end" 'BEGIN {printf "%.1f", 100 * (b - a) / hz / (e - s)}')"
moving=no
window_moving && moving=yes
stop_button

echo
echo "measure-load: 256 active cells at 1 ms steps for $seconds s: $share % of one core (all threads); window repainting: $moving"
if awk -v x="$share" 'BEGIN {exit !(x < 40)}' && [ "$moving" = yes ]; then
  echo "measure-load: passed"
else
  echo "measure-load: FAILED (goal: under 40 %, window repainting)"
  exit 1
fi
