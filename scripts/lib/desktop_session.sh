# A private desktop for driving the real program: its own Xvfb display and its own PulseAudio
# server with a null sink, in a private runtime folder, touching nobody's own servers. The desktop
# is the end-to-end test's own (tests/e2e/desktop.py), started and stopped through its command line.
# Sourced by the soak, fault, load and package-check scripts.
#
#   session_start            starts Xvfb and PulseAudio; sets DISPLAY, PULSE_SERVER, XDG_RUNTIME_DIR,
#                            SESSION_SINK (the null sink), XVFB_PID and PULSE_PID
#   start_pulse              starts the PulseAudio server again after a kill: same socket, same
#                            null sink, a new PULSE_PID
#   launch_program PATH      starts the program on them (APP_PID), output in $SESSION_DIR/program.log
#   pass_splash              waits for the splash, presses Return, waits for the main window (WID)
#   click_twips X Y          clicks the point X, Y (twips) of the main window's client area
#   screenshot FILE          the main window as a PNG
#   window_moving            true when two screenshots 0.3 s apart differ (the window repaints)
#   title_answers            true when the window's title query answers within 5 s (the X server
#                            answers it, even while the program hangs: not a sign of life)
#   click_answers R K        true when the program itself answers: a click on step K of row R turns
#                            the button's colour on a screenshot within 5 s, a second click turns it
#                            back (the pattern is left as it was)
#   load_heaviest            Reset Matrix, all 256 cells active, tempo to the right end (1 ms steps)
#   rss_kb                   the program's resident set size
#   session_stop             ends what session_start and launch_program started (runs on exit)
#
# Geometry: 15 twips are one pixel; the client area starts below Qt's menu bar, whose height is the
# window's height less the client area's 521 pixels.

DESKTOP="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tests/e2e/desktop.py"
SESSION_DIR=""
XVFB_PID=""
PULSE_PID=""
APP_PID=""
WID=""
WIN_X=0
WIN_Y=0
MENU_H=0

log() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*"; }

wait_for() {  # seconds, command...
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.1
  done
}

# The program a script drives, as an absolute path; built first when it is not there yet.
resolve_program() {  # path
  [ -x "$1" ] || scripts/build.sh >&2
  echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
}

# A private desktop and sound server with the program started in it and its splash passed.
start_program_session() {  # program
  session_start
  launch_program "$1"
  pass_splash
}

session_start() {
  SESSION_DIR="$(mktemp -d "${TMPDIR:-/tmp}/quillora-session.XXXXXX")"
  chmod 700 "$SESSION_DIR"
  trap session_stop EXIT
  local assignments
  assignments="$(python3 "$DESKTOP" start --dir "$SESSION_DIR" --sound pulseaudio)" || {
    log "the private desktop did not start"
    return 1
  }
  eval "$assignments"
  log "session: DISPLAY=$DISPLAY, PulseAudio pid $PULSE_PID, folder $SESSION_DIR"
}

# The private PulseAudio server again, after a kill: same socket, same null sink.
start_pulse() {
  local assignments
  assignments="$(python3 "$DESKTOP" start-sound --dir "$SESSION_DIR")" || {
    log "PulseAudio did not start"
    return 1
  }
  eval "$assignments"
}

session_stop() {
  local p
  for p in "${PAREC_PID:-}" "$APP_PID"; do
    [ -n "$p" ] && kill "$p" 2>/dev/null || true
  done
  for p in "${PAREC_PID:-}" "$APP_PID"; do
    [ -n "$p" ] && wait "$p" 2>/dev/null || true
  done
  [ -n "$SESSION_DIR" ] && python3 "$DESKTOP" stop --dir "$SESSION_DIR" || true
  APP_PID="" PULSE_PID="" XVFB_PID=""
  if [ -n "$SESSION_DIR" ] && [ -z "${KEEP_SESSION:-}" ]; then rm -rf "$SESSION_DIR"; fi
}

launch_program() {
  SDL_AUDIODRIVER=pulseaudio "$1" >"$SESSION_DIR/program.log" 2>&1 &
  APP_PID=$!
}

program_alive() { kill -0 "$APP_PID" 2>/dev/null; }

# The program's windows are told apart by their size: both the splash and the main window carry the
# title "Quillora" (the toolkit names an untitled window after the application).
visible_window_sized() {  # width height: prints the program's first visible window of that size
  local id
  for id in $(xdotool search --onlyvisible --pid "$APP_PID" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)" || continue
    if [ "$WIDTH" = "$1" ] && { [ -z "${2:-}" ] || [ "$HEIGHT" = "$2" ]; }; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

pass_splash() {
  local splash
  # The splash's client area is 10560 x 1755 twips, the main window's 11700 x 7815 below its menu bar.
  wait_for 20 visible_window_sized 704 117 || { log "no splash window"; return 1; }
  splash="$(visible_window_sized 704 117)"
  xdotool windowfocus --sync "$splash" key Return
  wait_for 20 visible_window_sized 780 || { log "no main window after the splash"; return 1; }
  WID="$(visible_window_sized 780)"
  eval "$(xdotool getwindowgeometry --shell "$WID")"
  WIN_X=$X
  WIN_Y=$Y
  MENU_H=$((HEIGHT - 521))
  log "main window $WID at $WIN_X,$WIN_Y, ${WIDTH}x$HEIGHT, menu bar $MENU_H px"
}

px() { echo $((($1 + 7) / 15)); }  # twips to pixels, rounded

click_twips() {
  xdotool mousemove $((WIN_X + $(px "$1"))) $((WIN_Y + MENU_H + $(px "$2"))) sleep 0.02 click 1
}

screenshot() { timeout 10 import -window "$WID" "$1"; }

window_moving() {
  screenshot "$SESSION_DIR/a.png" && sleep 0.3 && screenshot "$SESSION_DIR/b.png" || return 1
  local diff
  diff="$(compare -metric AE "$SESSION_DIR/a.png" "$SESSION_DIR/b.png" null: 2>&1 || true)"
  [ "${diff%% *}" != "0" ]
}

title_answers() { [ "$(timeout 5 xdotool getwindowname "$WID" 2>/dev/null)" = "Quillora" ]; }

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$APP_PID/status" 2>/dev/null; }

# Points of the main window, in twips of its client area (positions from the window's layout).
# The control panel Picture8 is at (90, 6165) with a 2-pixel (30-twip) border.
readonly PANEL8_X=$((90 + 30)) PANEL8_Y=$((6165 + 30))
play_button() { click_twips $((PANEL8_X + 10035 + 345)) $((PANEL8_Y + 720 + 165)); }
stop_button() { click_twips $((PANEL8_X + 10755 + 345)) $((PANEL8_Y + 720 + 165)); }
reset_button() { click_twips $((PANEL8_X + 10035 + 705)) $((PANEL8_Y + 1080 + 165)); }
random_pan_button() { click_twips $((6660 + 705)) $((6210 + 142)); }
# The right-hand arrow of the tempo slider (1365 x 240 at (10080, 405) on Picture8).
tempo_right_arrow() { click_twips $((PANEL8_X + 10080 + 1365 - 100)) $((PANEL8_Y + 405 + 120)); }
# Step button k (0..31) of row r (1..8): row panels at x 90 (row 1: 45), y 765 r - 720, each with
# the 2-pixel border; the buttons at (4275 + 225 k, 135), 225 apart and 330 high.
step_twips() {  # r k: prints the button's centre, "X Y" in twips
  local r=$1 k=$2 x0=90
  [ "$r" -eq 1 ] && x0=45
  echo "$((x0 + 30 + 4275 + 225 * k + 112)) $((765 * r - 720 + 30 + 135 + 165))"
}
step_button() {
  # shellcheck disable=SC2046
  click_twips $(step_twips "$1" "$2")
}

# The colour of the point X, Y (twips of the client area) on a fresh screenshot.
pixel_twips() {
  screenshot "$SESSION_DIR/pixel.png" || return 1
  convert "$SESSION_DIR/pixel.png" -format "%[pixel:p{$(px "$1"),$((MENU_H + $(px "$2")))}]" info: 2>/dev/null
}

# Waits up to 5 s for the point to show another colour than $3 (or, with $4 = same, that colour).
pixel_becomes() {  # x y colour [same]
  local end=$((SECONDS + 5)) now
  while [ $SECONDS -le $end ]; do
    now="$(pixel_twips "$1" "$2")" || return 1
    if [ "${4:-}" = same ]; then [ "$now" = "$3" ] && return 0; else [ "$now" != "$3" ] && return 0; fi
    sleep 0.1
  done
  return 1
}

click_answers() {  # r k
  local x y before
  read -r x y <<<"$(step_twips "$1" "$2")"
  before="$(pixel_twips "$x" "$y")" || return 1
  click_twips "$x" "$y"
  pixel_becomes "$x" "$y" "$before" || return 1
  click_twips "$x" "$y"
  pixel_becomes "$x" "$y" "$before" same
}

load_heaviest() {
  reset_button
  local r k
  for r in 1 2 3 4 5 6 7 8; do
    for k in $(seq 0 31); do step_button "$r" "$k"; done
  done
  # 100 to 60 is 40 arrow steps; further clicks at the end change nothing.
  for _ in $(seq 1 45); do tempo_right_arrow; done
}
