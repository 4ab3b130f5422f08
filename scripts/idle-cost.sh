#!/usr/bin/env bash
# Idle cost (not part of CI): the program and the sound server's share of a core while nothing
# sounds, and while the default pattern plays, on a private X display and PulseAudio null sink.
#
#   scripts/idle-cost.sh [PROGRAM] [SECONDS]    defaults: build/quillora, 10
#
# SESSION_SOUND=pipewire measures on PipeWire instead, the program playing to it natively; the
# server's share is then PipeWire's, its session manager's and its PulseAudio server's together.
set -euo pipefail
cd "$(dirname "$0")/.."

program="${1:-build/quillora}"
seconds="${2:-10}"

source scripts/lib/desktop_session.sh
program="$(resolve_program "$program")"
start_program_session "$program"
# Idle is the program with its stream closed: nothing has sounded for a while and nobody works in
# its window. How long that took is said too (a busy machine may grow the buffer first).
# PipeWire keeps the program's stream while quiet, corked: only a stream that plays counts.
stream_shows() { pactl list sink-inputs 2>/dev/null | grep -q "Corked: no"; }
waited=0
while stream_shows && [ "$waited" -lt 300 ]; do sleep 0.1; waited=$((waited + 1)); done
stream_shows && echo "idle-cost: the program's stream is still on the server after 30 s"
echo "idle-cost: the stream left the server $(awk -v w="$waited" 'BEGIN { printf "%.1f", w / 10 }') s after the main window showed"
sleep 0.5

ticks() {  # pid...: their user + system clock ticks together
  local pid sum=0
  for pid in "$@"; do sum=$((sum + $(awk '{print $14 + $15}' "/proc/$pid/stat"))); done
  echo "$sum"
}
server_pids=("$PULSE_PID")
[ "${SESSION_SOUND:-pulseaudio}" = pipewire ] && server_pids+=("$PIPEWIRE_PID" "$WIREPLUMBER_PID")
share() {  # what: percent of a core for the program and the server over $seconds
  local a0 p0 a1 p1 hz
  hz="$(getconf CLK_TCK)"
  a0="$(ticks "$APP_PID")" p0="$(ticks "${server_pids[@]}")"
  sleep "$seconds"
  a1="$(ticks "$APP_PID")" p1="$(ticks "${server_pids[@]}")"
  awk -v a=$((a1 - a0)) -v p=$((p1 - p0)) -v hz="$hz" -v s="$seconds" -v what="$1" 'BEGIN {
    printf "idle-cost: %s: program %.1f %%, server %.1f %%, together %.1f %% of a core\n",
      what, 100 * a / hz / s, 100 * p / hz / s, 100 * (a + p) / hz / s }'
}
share "nothing sounding"
play_button
sleep 1
share "the default pattern playing"
stop_button
