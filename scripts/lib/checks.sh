# shellcheck shell=bash
# Counted checks for the scripts that drive the real program (the soak and the fault scripts):
# each check logs "ok" or "FAILED", and the script ends with one verdict. Needs log() from
# desktop_session.sh.
#
#   check WHAT COMMAND...    runs the command; logs "ok: WHAT" or "FAILED: WHAT" and counts a failure
#   eventually N COMMAND...  true once the command is, within N tries (a window check takes ~0.5 s)
#   at_rest                  true when the window no longer repaints (the clock has stopped)
#   show_program_log NAME N  prints the first N lines the program wrote, when it wrote any
#   verdict NAME             exits 1 with "NAME: FAILED (n failed checks)" when a check failed,
#                            otherwise prints "NAME: passed"

failures=0

check() {  # description, command...
  local what=$1
  shift
  if "$@"; then
    log "ok: $what"
  else
    log "FAILED: $what"
    failures=$((failures + 1))
  fi
}

eventually() {  # tries, command...
  local n=$1
  shift
  for _ in $(seq 1 "$n"); do "$@" && return 0; done
  return 1
}

at_rest() { ! window_moving; }

show_program_log() {  # name, lines
  if [ -s "$SESSION_DIR/program.log" ]; then
    echo "$1: the program printed:"
    sed 's/^/    /' "$SESSION_DIR/program.log" | head -"$2"
  fi
}

verdict() {  # name
  if [ "$failures" -ne 0 ]; then
    echo "$1: FAILED ($failures failed checks)"
    exit 1
  fi
  echo "$1: passed"
}
