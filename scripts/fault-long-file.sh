#!/usr/bin/env bash
# Fault test (not part of CI): a very long sample, 10 minutes of 24-bit stereo at 48 kHz (173 MB).
#
#   scripts/fault-long-file.sh [PROGRAM]    default: build/quillora
#
# The program is copied, with its sample kit, into a private folder whose Sound folder also holds
# the long file and 40 links to it. On a private X display and PulseAudio null sink:
#   1. the 40 links are auditioned one after another from the keyboard (each move of the selection
#      in the file list plays the file); the program must answer a click at once afterwards, and its
#      resident memory must stay under 600 MB;
#   2. the long file is the default sample Beat1.wav: the time from launch to the main window, the
#      resident memory once started, and the default loop playing it: the program answers a click
#      and Stop brings the window to rest.
set -euo pipefail
cd "$(dirname "$0")/.."

program="${1:-build/quillora}"

source scripts/lib/desktop_session.sh
source scripts/lib/checks.sh
session_with_program_copy "$program"
app="$APP"
log "writing a 10-minute 24-bit stereo WAV"
python3 - "$app/long.wav" <<'PY'
import math, struct, sys
rate, channels, bits, seconds = 48000, 2, 24, 600
block = bytearray()
for i in range(rate):
    v = int(0.3 * 8388607 * math.sin(2 * math.pi * 220 * i / rate))
    b = struct.pack('<i', v)[:3]
    block += b + b
data = len(block) * seconds
with open(sys.argv[1], 'wb') as f:
    f.write(b'RIFF' + struct.pack('<I', 36 + data) + b'WAVEfmt ' +
            struct.pack('<IHHIIHH', 16, 1, channels, rate, rate * channels * 3, channels * 3, bits) +
            b'data' + struct.pack('<I', data))
    for _ in range(seconds):
        f.write(block)
PY
for i in $(seq -w 1 40); do ln -s ../long.wav "$app/Sound/link$i.wav"; done

log "40 auditions of the long file"
launch_program "$app/quillora"
pass_splash
idle="$(rss_kb)"
# What a click's round trip takes here when nothing else goes on (screenshots included).
t0="$(date +%s.%N)"
check "the program answers a click before the auditions" click_answers 8 31
baseline="$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN {printf "%.2f", b - a}')"
click_control "Sample files/Beat1.wav"  # a name in the file list: focus and audition
xdotool type --delay 20 link01
t0="$(date +%s.%N)"
xdotool key --delay 30 $(printf 'Down %.0s' $(seq 1 39))
t0="$(date +%s.%N)"
check "the program answers a click after the auditions" click_answers 8 31
answered="$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN {printf "%.2f", b - a}')"
peak1="$(peak_rss_kb 15)"
check "the program is alive" program_alive
stop_program

log "the long file as the default sample"
rm "$app/Sound/Beat1.wav"
ln -s ../long.wav "$app/Sound/Beat1.wav"
t0="$(date +%s.%N)"
launch_program "$app/quillora"
pass_splash
to_main="$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN {printf "%.2f", b - a}')"
sleep 3
started="$(rss_kb)"
play_button
sleep 3
check "the program answers a click while the loop plays the long file" click_answers 8 31
stop_button
check "Stop brings the window to rest" at_rest
check "the program is alive" program_alive

echo
echo "fault-long-file: auditions: resident $idle kB idle; highest $peak1 kB over 15 s after 40 auditions; a click's round trip right after them $answered s (idle: $baseline s)"
echo "fault-long-file: as Beat1.wav: launch to main window (splash passed at once) $to_main s; resident $started kB once started"
check "under 600 MB for the 40 auditions" [ "$peak1" -lt $((600 * 1024)) ]
show_program_log fault-long-file 20
verdict fault-long-file
