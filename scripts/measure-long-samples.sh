#!/usr/bin/env bash
# Measures what long samples cost the real program (not part of CI): for each length (minutes of
# 24-bit stereo at 48 kHz; default 1 10 60), on a private X display and PulseAudio null sink,
#   1. auditions: a 0.3 s file and then the long one are auditioned from the keyboard while the
#      null sink is recorded; how much later the long one starts sounding after its key press than
#      the short one after its own (their delay beyond the output's), and the highest resident
#      memory over the 5 s after;
#   2. the loop: the long file is the default sample Beat1.wav, the grid is cleared but for steps 0
#      and 16 of the first row, and the loop plays for 10 s: the highest resident memory meanwhile,
#      and the spacing of the sounds the loop starts (16 steps of 41 ms: 656 ms; the long file's
#      every second starts with 30 ms of tone, then silence, so every trigger shows as an onset).
# It prints one line per length and what the program printed on stderr.
#
#   scripts/measure-long-samples.sh [PROGRAM [MINUTES...]]    default: build/quillora 1 10 60
set -euo pipefail
cd "$(dirname "$0")/.."

program="${1:-build/quillora}"
shift || true
lengths=("$@")
[ ${#lengths[@]} -gt 0 ] || lengths=(1 10 60)

source scripts/lib/desktop_session.sh
program="$(resolve_program "$program")"
session_start

# One file of each length, a 220 Hz tone in the first 30 ms of every second (so a trigger of it is
# heard at once), 24-bit stereo at 48 kHz; and the short one, 0.3 s of the same tone.
write_wav() {  # path seconds
  python3 - "$1" "$2" <<'PY'
import math, struct, sys
path, seconds = sys.argv[1], float(sys.argv[2])
rate = 48000
second = bytearray()
for i in range(rate):
    v = int(0.3 * 8388607 * math.sin(2 * math.pi * 220 * i / rate)) if i < 0.03 * rate or seconds < 1 else 0
    b = struct.pack('<i', v)[:3]
    second += b + b
whole, rest = int(seconds), int(round((seconds - int(seconds)) * rate))
data = len(second) * whole + 6 * rest
with open(path, 'wb') as f:
    f.write(b'RIFF' + struct.pack('<I', 36 + data) + b'WAVEfmt ' +
            struct.pack('<IHHIIHH', 16, 1, 2, rate, rate * 6, 6, 24) + b'data' + struct.pack('<I', data))
    for _ in range(whole):
        f.write(second)
    f.write(second[:6 * rest])
PY
}

# The onsets in a raw s16 stereo recording: times (s) where the level rises above 0.05 after at
# least `gap` s below it.
onsets() {  # file gap
  python3 - "$1" "$2" <<'PY'
import array, sys
data = array.array('h')
with open(sys.argv[1], 'rb') as f:
    data.frombytes(f.read())
gap = int(float(sys.argv[2]) * 48000)
quiet, out = gap, []
for i in range(0, len(data) - 1, 2):
    if abs(data[i]) > 1638:
        if quiet >= gap:
            out.append(i // 2 / 48000)
        quiet = 0
    else:
        quiet += 1
print(' '.join('%.4f' % t for t in out))
PY
}

peak_rss() {  # seconds: the highest VmRSS over that time, sampled every 0.1 s
  local end peak=0 r
  end=$(($(date +%s%N) + $1 * 1000000000))
  while [ "$(date +%s%N)" -lt $end ]; do
    r="$(rss_kb)"
    [ "${r:-0}" -gt "$peak" ] && peak=$r
    sleep 0.1
  done
  echo "$peak"
}

now() { date +%s.%N; }
elapsed_ms() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.1f", (b - a) * 1000}'; }

record_start() {  # file
  parec -d "$SESSION_SINK.monitor" --format=s16le --rate=48000 --channels=2 --raw --latency-msec=5 >"$1" &
  PAREC_PID=$!
  sleep 1
}
record_stop() {
  kill "$PAREC_PID" 2>/dev/null || true
  wait "$PAREC_PID" 2>/dev/null || true
  PAREC_PID=""
}

stop_program() {
  kill "$APP_PID" 2>/dev/null && wait "$APP_PID" 2>/dev/null || true
  APP_PID=""
}

files="$SESSION_DIR/files"
mkdir -p "$files"
write_wav "$files/short.wav" 0.3
results=()
for minutes in "${lengths[@]}"; do
  log "writing a $minutes-minute 24-bit stereo WAV"
  write_wav "$files/long.wav" $((minutes * 60))
  cat "$files/long.wav" >/dev/null  # in the page cache, as a file just copied or played would be
  app="$SESSION_DIR/app"
  rm -rf "$app"
  mkdir -p "$app"
  cp "$program" "$app/quillora"
  cp -r "$(dirname "$program")/Sound" "$app/Sound"
  ln -s "$files/short.wav" "$app/Sound/y-short.wav"
  ln -s "$files/long.wav" "$app/Sound/x-long.wav"

  log "$minutes min: auditions"
  launch_program "$app/quillora"
  pass_splash
  sleep 1
  idle="$(rss_kb)"
  click_twips $((4005 + 600)) $((6120 + 150))  # the first name in the file list: focus (and its audition)
  sleep 2
  record_start "$SESSION_DIR/auditions.raw"
  t_short="$(now)"
  xdotool key y
  sleep 1.5
  t_long="$(now)"
  xdotool key x
  audition_peak="$(peak_rss 5)"
  record_stop
  read -r -a heard <<<"$(onsets "$SESSION_DIR/auditions.raw" 0.5)"
  if [ ${#heard[@]} -ge 2 ]; then
    # An onset well before the key press is not the long file's (a refused file gives none).
    later="$(awk -v s="${heard[0]}" -v l="${heard[1]}" -v ts="$t_short" -v tl="$t_long" \
      'BEGIN {d = (l - s) - (tl - ts); if (d < -0.1) print "not heard"; else printf "%.1f ms", d * 1000}')"
  else
    later="not heard"
  fi
  alive=yes
  program_alive || alive="no (it died)"
  stop_program

  log "$minutes min: the long file as Beat1.wav in the loop"
  rm "$app/Sound/Beat1.wav"
  ln -s "$files/long.wav" "$app/Sound/Beat1.wav"
  t0="$(now)"
  launch_program "$app/quillora"
  if pass_splash 2>/dev/null; then
    to_main="$(elapsed_ms "$t0" "$(now)")"
    sleep 1
    started="$(rss_kb)"
    reset_button
    step_button 1 0
    step_button 1 16
    sleep 0.5
    record_start "$SESSION_DIR/loop.raw"
    play_button
    loop_peak="$(peak_rss 10)"
    stop_button
    record_stop
    read -r -a beats <<<"$(onsets "$SESSION_DIR/loop.raw" 0.2)"
    spacing="$(printf '%s\n' "${beats[@]}" | awk 'NR > 1 {d = $1 - p; s += d; ss += d * d; n++} {p = $1}
      END {if (n > 1) printf "%d onsets, %.1f ms apart (sd %.2f ms)", n + 1, s / n * 1000, sqrt(ss / n - (s / n) ^ 2 > 0 ? ss / n - (s / n) ^ 2 : 0) * 1000; else print "no loop heard"}')"
    loop="launch to main window $to_main ms, resident $started kB started, highest $loop_peak kB while the loop plays; $spacing"
  else
    loop="no main window (the program refused the file)"
  fi
  stop_program
  results+=("$minutes min: auditions: resident $idle kB idle, highest $audition_peak kB after the long one; it sounds $later later than the short one (alive: $alive); loop: $loop")
  if [ -s "$SESSION_DIR/program.log" ]; then
    results+=("    the program printed: $(head -c 300 "$SESSION_DIR/program.log" | tr '\n' '|')")
  fi
done
echo
for line in "${results[@]}"; do echo "measure-long-samples: $line"; done
