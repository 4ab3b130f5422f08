#!/usr/bin/env bash
# Fault test (not part of CI): the sound server stops answering while the heaviest loop plays.
#
#   scripts/fault-stall.sh [SECONDS] [PROGRAM]    defaults: 60 seconds, build/quillora
#
# Starts the program on a private X display and a private PulseAudio null sink, makes all 256 cells
# active at 1 ms steps and presses Play. Once the stream runs, it stops the server (SIGSTOP), so
# that the program's audio thread gets no callbacks, for SECONDS; then lets it go on (SIGCONT).
# Resident memory (VmRSS) is sampled every second throughout. Passes when memory stays under
# 150 MB during the stall and comes back to within 10 MB of its level before the stall, and the
# program answers a click (shown on a screenshot) during the stall and after it.
set -euo pipefail
cd "$(dirname "$0")/.."

stall="${1:-60}"
program="${2:-build/quillora}"

source scripts/lib/desktop_session.sh
source scripts/lib/checks.sh
program="$(resolve_program "$program")"
start_program_session "$program"
# A stopped server takes no SIGTERM: let it go on before the session ends.
resume_server() { [ -n "$PULSE_PID" ] && kill -CONT "$PULSE_PID" 2>/dev/null || true; }
trap 'resume_server; session_stop' EXIT

load_heaviest
play_button
sleep 5  # the null sink holds a new stream back for up to 2 s
before="$(rss_kb)"
log "resident before the stall: $before kB"

log "stopping the sound server (pid $PULSE_PID) for $stall s"
kill -STOP "$PULSE_PID"
peak=$before
start=$SECONDS
answered=yes
while [ $((SECONDS - start)) -lt "$stall" ]; do
  rss="$(rss_kb)"
  [ "${rss:-0}" -gt "$peak" ] && peak=$rss
  if [ $((SECONDS - start)) -ge $((stall / 2)) ] && [ "$answered" = yes ]; then
    click_answers 8 31 || answered=no
    answered="$answered-checked"
  fi
  sleep 1
done
rss="$(rss_kb)"
[ "${rss:-0}" -gt "$peak" ] && peak=$rss
check "the program answers a click during the stall" [ "$answered" = yes-checked ]
kill -CONT "$PULSE_PID"
log "server resumed"
sleep 10
after="$(rss_kb)"
check "the program is alive" program_alive
check "the program answers a click after the stall" click_answers 8 31
check "the loop goes on (the window repaints)" window_moving

echo
echo "fault-stall: $stall s stall at 1 ms steps with 256 active cells"
echo "fault-stall: resident before: $before kB; highest during the stall: $peak kB; 10 s after: $after kB"
echo "fault-stall: growth during the stall: $((peak - before)) kB; after resume against before: $((after - before)) kB"
check "under 150 MB during the stall" [ "$peak" -lt $((150 * 1024)) ]
check "back within 10 MB of the start" [ "$after" -lt $((before + 10 * 1024)) ]
show_program_log fault-stall 20
verdict fault-stall
