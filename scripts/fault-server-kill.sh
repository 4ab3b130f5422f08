#!/usr/bin/env bash
# Fault test (not part of CI): the sound server dies while the loop plays.
#
#   scripts/fault-server-kill.sh [PROGRAM] [SIGNAL]    defaults: build/quillora, KILL
#
# Starts the program on a private X display and a private PulseAudio null sink, passes the splash,
# presses Play (the grid's own pattern), checks that the program's stream reaches the server, then
# kills the server. For the next ten seconds the program must stay alive and responsive, checked by
# what only the program itself can answer (an X title query is answered by the X server even while
# the program hangs): the window keeps repainting while the loop plays, Stop brings it to rest and
# Play starts it again, and a channel's "T" button and a click in the file list (which create and
# play buffers on the lost device) change nothing of that. Then the server is started again, and
# ROUNDS times in all (default 3) killed and started again: each time the program's stream must
# come back by itself and the loop be heard in the null sink's recording within 2 s of the
# server's return, with no message box. Prints the program's resident memory at the kill and at
# the end, and what the program wrote meanwhile.
set -euo pipefail
cd "$(dirname "$0")/.."

program="${1:-build/quillora}"
signal="${2:-KILL}"
rounds="${ROUNDS:-3}"

source scripts/lib/desktop_session.sh
source scripts/lib/checks.sh
program="$(resolve_program "$program")"
start_program_session "$program"

trigger_channel_0() { click_control "Row 1 trigger"; }
audition_first_file() { click_control "Sample files/Beat1.wav"; }

play_button
sleep 3
streams="$(pactl list short sink-inputs | wc -l)"
check "the program's stream reaches the server ($streams stream(s))" [ "$streams" -ge 1 ]
check "the window repaints while playing" window_moving

log "killing the sound server (pid $PULSE_PID) with SIG$signal"
kill -s "$signal" "$PULSE_PID"
wait "$PULSE_PID" 2>/dev/null || true
PULSE_PID=""
killed_at=$SECONDS
rss_at_kill="$(rss_kb)"

check "the program survives the server's death" program_alive
check "the title query answers" title_answers
check "the loop goes on (the window repaints)" window_moving
stop_button
check "Stop brings the window to rest" eventually 10 at_rest
play_button
check "Play starts the loop again" eventually 10 window_moving
trigger_channel_0
audition_first_file
check "a trigger and an audition on the lost device leave it running" program_alive
while [ $((SECONDS - killed_at)) -lt 10 ]; do
  check "repainting at $((SECONDS - killed_at)) s" window_moving
  sleep 0.5
done
check "still playing after 10 s" window_moving
rss_after_loss="$(rss_kb)"

# The server comes back: the loop must be heard again within 2 s, and again after each new loss.
sound_within() {  # seconds: true once the recording of the null sink holds a hit
  local raw="$SESSION_DIR/return.raw"
  timeout -s INT "$1" parec -d "$SESSION_SINK.monitor" --raw --format=s16le --rate=48000 --channels=2 \
    --latency-msec=10 >"$raw" 2>/dev/null || true
  local count
  count="$("$analyzer" --rate 48000 --channels 2 "$raw" 2>/dev/null | awk -F= '/^onset_count=/ {print $2}')"
  log "recorded $(($(stat -c %s "$raw") / 192)) ms after the server's return: ${count:-no} onset(s)"
  [ "${count:-0}" -ge 1 ]
}
analyzer="$(dirname "$program")/analyze_recording"
for round in $(seq 1 "$rounds"); do
  start_pulse
  log "sound server back (round $round, pid $PULSE_PID)"
  check "round $round: the loop is heard within 2 s of the server's return" sound_within 2
  check "round $round: no message box (the program keeps one window)" \
    [ "$(xdotool search --onlyvisible --pid "$APP_PID" 2>/dev/null | wc -l)" -eq 1 ]
  [ "$round" -eq "$rounds" ] && break
  kill -s "$signal" "$PULSE_PID"
  wait "$PULSE_PID" 2>/dev/null || true
  PULSE_PID=""
  sleep 1
done
check "the window repaints after the server's return" window_moving
stop_button
check "Stop still works" eventually 10 at_rest
check "the program is still running" program_alive
# Buffers are freed once the audio thread has played them out: memory that grows here would mean
# the mix stopped being pulled when the server went away.
log "resident memory: $rss_at_kill kB at the kill, $rss_after_loss kB 10 s later, $(rss_kb) kB at the end"

echo
show_program_log fault-server-kill 40
verdict fault-server-kill
