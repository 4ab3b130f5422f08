#!/usr/bin/env bash
# Figures (not part of CI): the program with a large sample library. Its Sound folder grows to each
# size in turn (10,000, 100,000 and 1,000,000 WAV files by default, beside the kit: hard links to
# copies of the kit's files kept outside the folder, at most 60,000 links to one file as ext4 allows
# 65,000), and for each size the real program is
# started on a private X display and PulseAudio null sink. Printed for each size:
#   - the time from the key that closes the splash to the main window;
#   - the peak resident memory (VmHWM) once the window is there and has been used;
#   - how long a click on a name of the file list, then End, take until the list shows the change.
#
#   scripts/big-library.sh [PROGRAM] [SIZE...]      default: build/quillora 10000 100000 1000000
#
# WAIT (seconds, default 120) bounds the wait for the main window at each size. The library is
# built under TMPDIR (about a million directory entries, no file data) and removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

program="${1:-build/quillora}"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000 1000000)
wait_limit="${WAIT:-120}"

source scripts/lib/desktop_session.sh
session_with_program_copy "$program"
app="$APP"
kit=$(find "$app/Sound" -maxdepth 1 -name '*.wav' | wc -l)

# Adds links named "take 0000000.wav" ... to the folder until it holds N files in all, the kit
# included; the links' sources are copies of the kit's samples in a folder of their own.
grow_library() {  # total
  python3 - "$app/Sound" "$app/sources" "$1" "$kit" <<'PY'
import os, shutil, sys
folder, sources_folder, total, kit = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
per_source = 60000
kit_files = sorted(n for n in os.listdir(folder) if not n.startswith('take '))
os.makedirs(sources_folder, exist_ok=True)
needed = (total - kit + per_source - 1) // per_source
for k in range(len(os.listdir(sources_folder)), needed):
    shutil.copy(os.path.join(folder, kit_files[k % len(kit_files)]), os.path.join(sources_folder, f'{k:03d}.wav'))
present = len(os.listdir(folder)) - kit
for i in range(present, total - kit):
    os.link(os.path.join(sources_folder, f'{i // per_source:03d}.wav'), os.path.join(folder, f'take {i:07d}.wav'))
PY
}

px() { echo $((($1 + 7) / 15)); }  # twips to pixels, rounded
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN {printf "%.2f", b - a}'; }
hwm_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$APP_PID/status" 2>/dev/null; }

# The file list: 2580 x 1455 twips at (4005, 6120) of the client area, which starts below the menu
# bar (the window's height less the client area's 521 pixels).
list_x() { echo $((WIN_X + $(px 4005))); }
list_y() { echo $((WIN_Y + MENU_H + $(px 6120))); }
LIST_W=$(px 2580)
LIST_H=$(px 1455)

results=()
for size in "${sizes[@]}"; do
  [ "$size" -ge "$kit" ] || { log "a size below the kit's $kit files is not measured"; continue; }
  log "growing the library to $size files"
  grow_library "$size"
  # As on a desktop with no screen reader: the accessibility bridge stays off (it would be the
  # bridge's cost, not the list's, that a walk over a million rows measures).
  launch_program --plain "$app/quillora"
  wait_for 60 visible_window_sized 704 117 || { log "no splash window"; exit 1; }
  splash="$(visible_window_sized 704 117)"
  xdotool windowfocus --sync "$splash"
  t0="$(now)"
  xdotool key Return
  # The main window: polled about every 20 ms.
  end=$((SECONDS + wait_limit))
  WID=""
  until WID="$(visible_window_sized 780)"; do
    if [ $SECONDS -ge $end ] || ! program_alive; then WID=""; break; fi
    sleep 0.02
  done
  if [ -z "$WID" ]; then
    shown="none within ${wait_limit} s"
    results+=("$size files: main window $shown; peak resident $(hwm_kb) kB, resident $(rss_kb) kB at that time")
    stop_program
    continue
  fi
  shown="$(since "$t0") s"
  eval "$(xdotool getwindowgeometry --shell "$WID")"
  WIN_X=$X WIN_Y=$Y MENU_H=$((HEIGHT - 521))
  xdotool windowfocus --sync "$WID" 2>/dev/null || true
  sleep 1  # the first paint and the sound device settle
  lx="$(list_x)" ly="$(list_y)"
  # A click on the second row of the list (focus and audition), then End.
  click_ms="$(python3 scripts/lib/x_response.py click $((lx + 40)) $((ly + 22)) "$lx" "$ly" "$LIST_W" "$LIST_H")"
  sleep 0.5
  end_ms="$(python3 scripts/lib/x_response.py key End "$lx" "$ly" "$LIST_W" "$LIST_H")"
  sleep 0.5
  results+=("$size files: main window $shown after the splash key; peak resident $(hwm_kb) kB; click $click_ms ms, End $end_ms ms")
  stop_program
done

echo
for line in "${results[@]}"; do echo "big-library: $line"; done
