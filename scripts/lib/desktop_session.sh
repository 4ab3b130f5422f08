# A private desktop for driving the real program: its own Xvfb display and its own PulseAudio
# server with a null sink, in a private runtime folder, touching nobody's own servers. The desktop
# is the end-to-end test's own (tests/e2e/desktop.py), started and stopped through its command line.
# Sourced by the soak, fault, load, measuring and package-check scripts.
#
#   session_start            starts Xvfb (with a session bus and the accessibility bus on it) and
#                            PulseAudio; sets DISPLAY, PULSE_SERVER, XDG_RUNTIME_DIR, SESSION_SINK
#                            (the null sink), SESSION_BUS, SESSION_HOME, XVFB_PID and PULSE_PID.
#                            SESSION_SOUND=pipewire starts PipeWire with its PulseAudio server
#                            instead (PULSE_PID is then that server's; PIPEWIRE_PID and
#                            WIREPLUMBER_PID are set too), and the program plays to PipeWire
#   start_pulse              starts the PulseAudio server again after a kill: same socket, same
#                            null sink, a new PULSE_PID
#   session_with_program_copy PATH
#                            resolve_program and session_start, then copy_program into the session's
#                            folder: APP (that folder, with APP/quillora and APP/Sound) and PROGRAM
#                            (the program that was copied, as an absolute path); for scripts that
#                            change the kit beside the program or the program's own folder
#   copy_program PATH DIR    DIR made afresh with a copy of the program (DIR/quillora) and of the
#                            sample kit beside it (DIR/Sound)
#   launch_program [--plain] PATH
#                            starts the program on them (APP_PID), output in $SESSION_DIR/program.log,
#                            with accessibility on and the private home (nobody's own settings or
#                            state: no remembered buffer, no chosen sample folder); --plain leaves
#                            the accessibility bridge off, as on a desktop with no screen reader
#                            (its controls are then not found)
#   stop_program             ends the program launch_program started and waits for it
#   pass_splash              waits for the splash, presses Return, waits for the main window (WID) and
#                            finds its controls (CONTROL)
#   click_control NAME       clicks the control of that accessible name ("Play", "Row 1 trigger",
#                            "Row 3 step 6", "Sample files/Beat1.wav"; see tests/e2e/accessible_controls.py)
#   play_button, stop_button, reset_button, random_pan_button, tempo_right_arrow, step_button R K
#   screenshot FILE          the main window as a PNG
#   window_moving            true when two screenshots 0.3 s apart differ (the window repaints)
#   title_answers            true when the window's title query answers within 5 s (the X server
#                            answers it, even while the program hangs: not a sign of life)
#   click_answers R K        true when the program itself answers: a click on step K (0..31) of row R
#                            turns the button's colour on a screenshot within 5 s, a second click turns
#                            it back (the pattern is left as it was)
#   load_heaviest            Reset Matrix, all 256 cells active, tempo to the right end (1 ms steps)
#   rss_kb                   the program's resident set size
#   peak_rss_kb SECONDS [STEP]
#                            the highest rss_kb over that time, sampled every STEP seconds (0.2)
#   session_stop             ends what session_start and launch_program started (runs on exit)
#
# Controls are found by their accessible names, as the program reports them over AT-SPI with their
# places on the screen (tests/e2e/desktop.py controls); the scripts hold no positions of their own.

DESKTOP="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tests/e2e/desktop.py"
SESSION_DIR=""
XVFB_PID=""
PULSE_PID=""
APP_PID=""
WID=""
WIN_X=0
WIN_Y=0
declare -gA CONTROL=()  # accessible name -> "X Y WIDTH HEIGHT" in screen pixels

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

copy_program() {  # program folder
  rm -rf "$2"
  mkdir -p "$2"
  cp "$1" "$2/quillora"
  cp -r "$(dirname "$1")/Sound" "$2/Sound"
}

session_with_program_copy() {  # program
  local program
  program="$(resolve_program "$1")"
  session_start
  APP="$SESSION_DIR/app"
  copy_program "$program" "$APP"
  PROGRAM="$program"
}

session_start() {
  SESSION_DIR="$(mktemp -d "${TMPDIR:-/tmp}/quillora-session.XXXXXX")"
  chmod 700 "$SESSION_DIR"
  trap session_stop EXIT
  local assignments
  assignments="$(python3 "$DESKTOP" start --dir "$SESSION_DIR" --sound "${SESSION_SOUND:-pulseaudio}")" || {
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

launch_program() {  # [--plain] program
  local accessibility=(QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1)
  if [ "$1" = --plain ]; then
    accessibility=()
    shift
  fi
  env -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u XDG_DATA_HOME -u QT_LINUX_ACCESSIBILITY_ALWAYS_ON \
    HOME="$SESSION_HOME" DBUS_SESSION_BUS_ADDRESS="$SESSION_BUS" "${accessibility[@]}" \
    QUILLORA_AUDIO="$([ "${SESSION_SOUND:-pulseaudio}" = pipewire ] && echo pipewire || echo pulse)" \
    "$1" >"$SESSION_DIR/program.log" 2>&1 &
  APP_PID=$!
  CONTROL=()
}

stop_program() {
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null && wait "$APP_PID" 2>/dev/null || true
  APP_PID=""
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
  log "main window $WID at $WIN_X,$WIN_Y, ${WIDTH}x$HEIGHT"
  local found
  found="$(python3 "$DESKTOP" controls --dir "$SESSION_DIR" --pid "$APP_PID")" || {
    log "the main window's controls did not show on the accessibility bus"
    return 1
  }
  eval "$found"
  log "${#CONTROL[@]} named controls"
}

control_centre() {  # name: prints "X Y", the control's centre in screen pixels
  local extents="${CONTROL[$1]:-}" x y w h
  [ -n "$extents" ] || { log "no control named '$1'" >&2; return 1; }
  read -r x y w h <<<"$extents"
  echo "$((x + w / 2)) $((y + h / 2))"
}

click_at() { xdotool mousemove --sync "$1" "$2" click 1; }  # x y in screen pixels

click_control() {  # name
  local point
  point="$(control_centre "$1")" || return 1
  # shellcheck disable=SC2086
  click_at $point
}

screenshot() { timeout 10 import -window "$WID" "$1"; }

window_moving() {
  # The 0.3 s between the two pictures is what is measured: a window at rest stays the same over it.
  screenshot "$SESSION_DIR/a.png" && sleep 0.3 && screenshot "$SESSION_DIR/b.png" || return 1
  local diff
  diff="$(compare -metric AE "$SESSION_DIR/a.png" "$SESSION_DIR/b.png" null: 2>&1 || true)"
  [ "${diff%% *}" != "0" ]
}

title_answers() { [ "$(timeout 5 xdotool getwindowname "$WID" 2>/dev/null)" = "Quillora" ]; }

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$APP_PID/status" 2>/dev/null; }

peak_rss_kb() {  # seconds [step]
  local end peak=0 r
  end=$(($(date +%s%N) + ${1%.*} * 1000000000))
  while [ "$(date +%s%N)" -lt $end ]; do
    r="$(rss_kb)"
    [ "${r:-0}" -gt "$peak" ] && peak=$r
    sleep "${2:-0.2}"
  done
  echo "$peak"
}

play_button() { click_control Play; }
stop_button() { click_control Stop; }
reset_button() { click_control "Reset Matrix"; }
random_pan_button() { click_control "Random Pan"; }
# The tempo slider's right-hand arrow, a square at its right end.
tempo_right_arrow() {
  local x y w h
  read -r x y w h <<<"${CONTROL[Tempo]:?no control named Tempo}"
  click_at $((x + w - h / 2)) $((y + h / 2))
}
step_name() { echo "Row $1 step $(($2 + 1))"; }  # r (1..8) k (0..31)
step_button() { click_control "$(step_name "$1" "$2")"; }

# The colour of the point X, Y (screen pixels) on a fresh screenshot of the main window.
pixel_at() {
  screenshot "$SESSION_DIR/pixel.png" || return 1
  convert "$SESSION_DIR/pixel.png" -format "%[pixel:p{$(($1 - WIN_X)),$(($2 - WIN_Y))}]" info: 2>/dev/null
}

# Waits up to 5 s for the point to show another colour than $3 (or, with $4 = same, that colour).
pixel_becomes() {  # x y colour [same]
  local end=$((SECONDS + 5)) now
  while [ $SECONDS -le $end ]; do
    now="$(pixel_at "$1" "$2")" || return 1
    if [ "${4:-}" = same ]; then [ "$now" = "$3" ] && return 0; else [ "$now" != "$3" ] && return 0; fi
    sleep 0.1
  done
  return 1
}

click_answers() {  # r k
  local x y before point
  point="$(control_centre "$(step_name "$1" "$2")")" || return 1
  read -r x y <<<"$point"
  before="$(pixel_at "$x" "$y")" || return 1
  click_at "$x" "$y"
  pixel_becomes "$x" "$y" "$before" || return 1
  click_at "$x" "$y"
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
