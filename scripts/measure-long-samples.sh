#!/usr/bin/env bash
# Measures what long samples cost the real program (not part of CI): for each length (minutes of
# 24-bit stereo at 48 kHz; default 1 10 60), on a private X display and PulseAudio null sink,
#   1. auditions: five times a 0.3 s file and then the long one are auditioned from the keyboard
#      while the null sink is recorded; how much later the long one starts sounding after its key
#      press than the short one after its own (its delay beyond the output's: median and most), the
#      level of its quiet tail 1.2 s in (streamed, beyond its head), and the highest resident memory
#      over the 3 s after;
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
session_with_program_copy "$program"
program="$PROGRAM"

# One file of each length, 24-bit stereo at 48 kHz: 30 ms of a 220 Hz tone at 0.3 (so a trigger of it
# is heard at once), then the same tone at 0.005 to its end (what is streamed is heard, but sets off
# no onset); and the short one, 0.3 s of the tone at 0.3.
write_wav() {  # path seconds
  python3 - "$1" "$2" <<'PY'
import math, struct, sys
path, seconds = sys.argv[1], float(sys.argv[2])
rate = 48000
def second(burst):
    out = bytearray()
    for i in range(rate):
        level = 0.3 if i < burst * rate else 0.005
        b = struct.pack('<i', int(level * 8388607 * math.sin(2 * math.pi * 220 * i / rate)))[:3]
        out += b + b
    return out
frames = int(round(seconds * rate))
data = 6 * frames
with open(path, 'wb') as f:
    f.write(b'RIFF' + struct.pack('<I', 36 + data) + b'WAVEfmt ' +
            struct.pack('<IHHIIHH', 16, 1, 2, rate, rate * 6, 6, 24) + b'data' + struct.pack('<I', data))
    first = second(0.03 if seconds >= 1 else 1)
    rest = second(0)
    left = frames
    block = first
    while left > 0:
        n = min(left, rate)
        f.write(block[:6 * n])
        left -= n
        block = rest
PY
}

# The RMS level (left channel, full scale 1) of a raw s16 stereo recording from `from` to `to` s.
level() {  # file from to
  python3 - "$1" "$2" "$3" <<'PY'
import array, math, sys
data = array.array('h')
with open(sys.argv[1], 'rb') as f:
    data.frombytes(f.read())
a, b = int(float(sys.argv[2]) * 48000), int(float(sys.argv[3]) * 48000)
left = data[2 * a:2 * b:2]
print('%.4f' % (math.sqrt(sum(v * v for v in left) / max(1, len(left))) / 32768))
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

files="$SESSION_DIR/files"
mkdir -p "$files"
write_wav "$files/short.wav" 0.3
results=()
for minutes in "${lengths[@]}"; do
  log "writing a $minutes-minute 24-bit stereo WAV"
  write_wav "$files/long.wav" $((minutes * 60))
  cat "$files/long.wav" >/dev/null  # in the page cache, as a file just copied or played would be
  app="$APP"
  copy_program "$program" "$app"
  ln -s "$files/short.wav" "$app/Sound/y-short.wav"
  ln -s "$files/long.wav" "$app/Sound/x-long.wav"

  log "$minutes min: auditions"
  launch_program "$app/quillora"
  pass_splash
  sleep 1
  idle="$(rss_kb)"
  click_control "Sample files/Beat1.wav"  # a name in the file list: focus (and its audition)
  sleep 2
  record_start "$SESSION_DIR/auditions.raw"
  t_short=() t_long=()
  for _ in 1 2 3 4 5; do
    t_short+=("$(now)")
    xdotool key y
    sleep 1
    t_long+=("$(now)")
    xdotool key x
    sleep 2
  done
  audition_peak="$(peak_rss_kb 3 0.1)"
  record_stop
  read -r -a heard <<<"$(onsets "$SESSION_DIR/auditions.raw" 0.5)"
  # How much later each long audition sounds after its key press than the short one before it did
  # after its own; an onset well before the key press is not the long file's (a refused file gives
  # none).
  later="$(awk -v heard="${heard[*]}" -v ts="${t_short[*]}" -v tl="${t_long[*]}" 'BEGIN {
      n = split(heard, h, " "); split(ts, s, " "); split(tl, l, " ")
      if (n != 10) { print "not heard (" n " onsets for 10 auditions)"; exit }
      for (k = 1; k <= 5; k++) {
        d[k] = ((h[2 * k] - h[2 * k - 1]) - (l[k] - s[k])) * 1000
        if (d[k] < -100) { print "not heard"; exit }
      }
      for (i = 1; i <= 5; i++) for (j = i + 1; j <= 5; j++) if (d[j] < d[i]) { t = d[i]; d[i] = d[j]; d[j] = t }
      printf "median %.1f ms, most %.1f ms", d[3], d[5]
    }')"
  tail_level="not heard"
  [ ${#heard[@]} -eq 10 ] && tail_level="$(level "$SESSION_DIR/auditions.raw" "$(awk -v t="${heard[9]}" 'BEGIN {print t + 1.2}')" \
    "$(awk -v t="${heard[9]}" 'BEGIN {print t + 1.9}')")"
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
    loop_peak="$(peak_rss_kb 10 0.1)"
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
  results+=("$minutes min: auditions: resident $idle kB idle, highest $audition_peak kB after five of the long one; it sounds later than the short one by $later; its tail 1.2-1.9 s in (beyond the head) at RMS $tail_level (alive: $alive); loop: $loop")
  if [ -s "$SESSION_DIR/program.log" ]; then
    results+=("    the program printed: $(head -c 300 "$SESSION_DIR/program.log" | tr '\n' '|')")
  fi
done
echo
for line in "${results[@]}"; do echo "measure-long-samples: $line"; done
