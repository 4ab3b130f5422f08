#!/usr/bin/env bash
# Soak test (not part of CI): the real program under the heaviest load a user can give it, on a
# private X display and a private PulseAudio null sink.
#
#   scripts/soak.sh [SECONDS] [PROGRAM]    defaults: 600 seconds, build/quillora
#
# It passes the splash, resets the grid and makes all 256 cells active, moves the tempo slider to
# its right end (1 ms steps), selects Random Pan and presses Play. Every 10 s it samples the
# program's resident memory (VmRSS) and checks that the program is alive and responsive: a click on
# a step button shows its change of colour on a screenshot and a second click undoes it (something
# the program itself must do; the X server would answer a title query even for a hung program),
# and the window still repaints (the playhead moves). At the end it
# presses Stop and checks that the window comes to rest, then reports memory at the first minute
# against the end. Samples go to soak-rss.csv and screenshots to soak-*.png in OUT (default:
# the program's folder).
set -euo pipefail
cd "$(dirname "$0")/.."

duration="${1:-600}"
program="${2:-build/quillora}"
out="${OUT:-$(dirname "$program")}"
mkdir -p "$out"

source scripts/lib/desktop_session.sh
source scripts/lib/checks.sh
program="$(resolve_program "$program")"
start_program_session "$program"

log "setting up: Reset Matrix, 256 cells, tempo to the right end, Random Pan"
load_heaviest
random_pan_button
sleep 0.5
screenshot "$out/soak-setup.png"
# Everything the program plays is recorded; gaps of silence inside the sound are the underruns a
# listener hears (the stream ran dry), counted by the recording analysis at the end.
recording="$SESSION_DIR/soak.raw"
parec -d quillora_session.monitor --raw --format=s16le --rate=48000 --channels=2 >"$recording" &
PAREC_PID=$!
play_button
log "playing for $duration s"

csv="$out/soak-rss.csv"
echo "seconds,rss_kb,cpu_ticks,alive,click_answers,repaints" >"$csv"
start=$SECONDS
first_minute_max=0
last_rss=0
while :; do
  elapsed=$((SECONDS - start))
  if ! program_alive; then
    log "the program is gone after $elapsed s"
    failures=$((failures + 1))
    break
  fi
  rss="$(rss_kb)"
  cpu="$(awk '{print $14 + $15}' "/proc/$APP_PID/stat" 2>/dev/null || echo 0)"
  answers=no moving=no
  click_answers 8 31 && answers=yes
  window_moving && moving=yes
  [ "$answers" = yes ] && [ "$moving" = yes ] || failures=$((failures + 1))
  echo "$elapsed,$rss,$cpu,yes,$answers,$moving" >>"$csv"
  [ "$elapsed" -le 60 ] && [ "$rss" -gt "$first_minute_max" ] && first_minute_max=$rss
  last_rss=$rss
  [ "$elapsed" -ge "$duration" ] && break
  sleep $((10 - (SECONDS - start) % 10))
done

rested=no
if program_alive; then
  screenshot "$out/soak-end.png" || true
  stop_button
  # Once the clock has stopped the window no longer changes.
  for _ in $(seq 1 20); do
    if ! window_moving; then rested=yes; break; fi
  done
  [ "$rested" = yes ] || failures=$((failures + 1))
fi

echo
echo "soak: $duration s at 1 ms steps, 256 active cells, Random Pan"
echo "soak: RSS highest in the first minute: ${first_minute_max} kB; at the end: ${last_rss} kB; change: $((last_rss - first_minute_max)) kB"
echo "soak: samples: $(($(wc -l <"$csv") - 1)) in $csv; Stop brought the window to rest: $rested"
kill -INT "$PAREC_PID" 2>/dev/null || true
wait "$PAREC_PID" 2>/dev/null || true
analyzer="$(dirname "$program")/analyze_recording"
if [ -x "$analyzer" ]; then
  # The first seconds hold the null sink's start-up stall; count from 5 s on.
  echo "soak: audio underruns heard in the recording: $("$analyzer" "$recording" | awk -F'[= ]' '/^dropout=/ && $2 >= 5 {n++} END {print n + 0}')"
fi
show_program_log soak 20
verdict soak
