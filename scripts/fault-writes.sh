#!/usr/bin/env bash
# Fault test (not part of CI): what a write leaves behind when the program is stopped in the middle
# of it, and what it replaces that it must not.
#
#   scripts/fault-writes.sh [PROGRAM]    default: build/quillora
#
# The program is copied, with its sample kit, into a private folder. Then:
#   1. refusals: `--export` onto the pattern itself (also through a link and a hard link), onto a
#      sample of the Sound folder (also through a link and a hard link), onto a FIFO and (as root)
#      onto a node of the null device: the exit status, the line on stderr, and whether the target
#      is still what it was;
#   2. a long export (999 loops at the slowest tempo) stopped by TERM, INT, HUP and KILL once it is
#      writing: the files left beside the target, with their sizes; then whether the next export
#      into that folder clears them;
#   3. Save from the window (Ctrl+S on a private X display; the save's flush made to last 3 s)
#      stopped by the same signals: the files left beside the pattern.
# Parts 2 and 3 run twice: on this file system as it is (unnamed temporary files where it allows
# them), and with unnamed temporary files refused as on a file system without them (a preloaded
# shim answers O_TMPFILE with EOPNOTSUPP).
set -euo pipefail
cd "$(dirname "$0")/.."

program="${1:-build/quillora}"

source scripts/lib/desktop_session.sh
source scripts/lib/checks.sh
session_with_program_copy "$program"
program="$PROGRAM"
app="$APP"
# The programs run with the private desktop's home, as launch_program starts them: nobody's own
# settings (a chosen sample folder) change what they write or refuse.
export HOME="$SESSION_HOME"
unset XDG_CONFIG_HOME XDG_STATE_HOME XDG_DATA_HOME

work="$SESSION_DIR/work"
mkdir -p "$work"

# The shim: O_TMPFILE refused; with FAULT_FSYNC_DELAY set, every fsync of a regular file first
# sleeps that many seconds (a slow disk), so that a signal can be sent while a small file is written.
shim="$SESSION_DIR/no-tmpfile.so"
cat >"$SESSION_DIR/shim.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static int refused(int flags) {
  const char* no = getenv("FAULT_NO_TMPFILE");
  return no && *no && (flags & O_TMPFILE) == O_TMPFILE;
}
#define MODE_ARG mode_t mode = 0; if (flags & (O_CREAT | O_TMPFILE)) { va_list ap; va_start(ap, flags); mode = va_arg(ap, mode_t); va_end(ap); }
int open(const char* p, int flags, ...) { MODE_ARG if (refused(flags)) { errno = EOPNOTSUPP; return -1; }
  static int (*real)(const char*, int, ...); if (!real) real = dlsym(RTLD_NEXT, "open"); return real(p, flags, mode); }
int open64(const char* p, int flags, ...) { MODE_ARG if (refused(flags)) { errno = EOPNOTSUPP; return -1; }
  static int (*real)(const char*, int, ...); if (!real) real = dlsym(RTLD_NEXT, "open64"); return real(p, flags, mode); }
int openat(int d, const char* p, int flags, ...) { MODE_ARG if (refused(flags)) { errno = EOPNOTSUPP; return -1; }
  static int (*real)(int, const char*, int, ...); if (!real) real = dlsym(RTLD_NEXT, "openat"); return real(d, p, flags, mode); }
int openat64(int d, const char* p, int flags, ...) { MODE_ARG if (refused(flags)) { errno = EOPNOTSUPP; return -1; }
  static int (*real)(int, const char*, int, ...); if (!real) real = dlsym(RTLD_NEXT, "openat64"); return real(d, p, flags, mode); }
int fsync(int fd) {
  static int (*real)(int); if (!real) real = dlsym(RTLD_NEXT, "fsync");
  struct stat st; const char* delay = getenv("FAULT_FSYNC_DELAY");
  if (delay && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) sleep((unsigned)atoi(delay));
  return real(fd);
}
C
cc -shared -fPIC -O2 -o "$shim" "$SESSION_DIR/shim.c" -ldl

write_pattern() {  # file
  python3 - "$1" <<'PY'
import json, sys
chans = [{"channel": c, "samples": ["Beat1.wav", "stab.wav"], "selected": i % 2, "volume": 100, "pan": 50,
          "steps": "x...x...x...x...x...x...x...x..."} for i, c in enumerate([0, 1, 2, 3, 8, 9, 10, 11])]
doc = {"format": "quillora-pattern", "version": 1, "tempo": 180, "master": 100, "pan_mode": "none",
       "channels": chans, "names": {"samples": [], "selected": -1}}
open(sys.argv[1], "w").write(json.dumps(doc, indent=1))
PY
}
# A file's identity and, for a regular one, a digest of its contents (a pipe or a device is not read).
identity() {
  if [ -f "$1" ]; then echo "$(stat -c '%F %i %s' "$1") $(md5sum <"$1" | cut -c1-8)"
  else stat -c '%F %i' "$1" 2>/dev/null || echo gone; fi
}
# The folder's entries other than the named ones, with their sizes: what a write left behind.
leftovers() {  # folder, expected names...
  local folder=$1 f name
  shift
  for f in "$folder"/* "$folder"/.[!.]*; do
    [ -e "$f" ] || [ -L "$f" ] || continue
    name="$(basename "$f")"
    case " $* " in *" $name "*) continue ;; esac
    printf '%s(%s bytes) ' "$name" "$(stat -c %s "$f")"
  done
}
# Stops the process with the signal once it writes in the folder; waits for it to end (a KILL after
# 15 s if the signal did not end it). Prints what happened.
stop_while_writing() {  # pid folder signal
  local pid=$1 folder=$2 sig=$3 end
  if ! wait_for 30 writing_in "$pid" "$folder"; then echo "never wrote"; return; fi
  sleep 0.2
  if ! kill -s "$sig" "$pid" 2>/dev/null; then echo "had finished before the signal"; return; fi
  end=$((SECONDS + 15))
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    echo "went on after $sig (KILLed 15 s later)"
    return
  fi
  echo "ended by $sig"
}
# Whether the process has a file of the folder open (its temporary, named or not).
writing_in() {  # pid folder
  local fd
  for fd in /proc/"$1"/fd/*; do
    case "$(readlink "$fd" 2>/dev/null)" in "$2"/*) return 0 ;; esac
  done
  return 1
}
# A fresh copy of the sample kit and a folder with the pattern and every kind of name for part 1.
fresh_refusal_fixture() {
  rm -rf "$app/Sound" "$work"
  cp -r "$(dirname "$program")/Sound" "$app/Sound"
  mkdir -p "$work"
  write_pattern "$work/song.quillora"
  ln -s song.quillora "$work/song-link.quillora"
  ln "$work/song.quillora" "$work/song-hard.quillora"
  ln -s "$app/Sound/Beat1.wav" "$work/beat-link.wav"
  ln "$app/Sound/stab.wav" "$work/stab-hard.wav"
  mkfifo "$work/fifo"
  [ "$(id -u)" = 0 ] && mknod "$work/null-node" c 1 3
  return 0
}

log "1. refusals"
targets=(song.quillora song-link.quillora song-hard.quillora "$app/Sound/Beat1.wav" beat-link.wav stab-hard.wav fifo)
# As root, a node of the null device made here: /dev/null itself is never risked, as a program
# that replaces its target would replace the machine's own.
[ "$(id -u)" = 0 ] && targets+=(null-node)
refusals=""
for t in "${targets[@]}"; do
  fresh_refusal_fixture
  case "$t" in /*) path=$t ;; *) path="$work/$t" ;; esac
  real="$(readlink -f "$path")"
  before="$(identity "$real")"
  set +e
  err="$(cd "$work" && QUILLORA_AUDIO=none timeout 60 "$app/quillora" --export song.quillora "$t" 2>&1 >/dev/null)"
  status=$?
  set -e
  same=changed
  [ "$before" = "$(identity "$real")" ] && same=unchanged
  log "  --export song.quillora $t: exit $status, target $same; stderr: $(printf '%s' "${err:-(nothing)}" | head -1)"
  refusals+="$t:$status:$same "
  check "$t is refused with exit 1 and left unchanged" test "$status" = 1 -a "$same" = unchanged
done
fresh_refusal_fixture

declare -A left
for mode in as-is named; do
  no_tmpfile=""
  [ "$mode" = named ] && no_tmpfile=1
  out="$SESSION_DIR/out-$mode"
  mkdir -p "$out"
  log "2. long exports stopped by a signal ($mode)"
  for sig in TERM INT HUP KILL; do
    # A background job of a script starts with INT ignored (and HUP too under nohup): the program
    # gets both back, as it has them when started from a terminal.
    (cd "$work" && FAULT_NO_TMPFILE=$no_tmpfile LD_PRELOAD="$shim" QUILLORA_AUDIO=none \
      exec env --default-signal=INT,HUP "$app/quillora" --export song.quillora "$out/loop.wav" --loops 999) 2>/dev/null &
    pid=$!
    how="$(stop_while_writing "$pid" "$out" "$sig")"
    wait "$pid" 2>/dev/null || true
    left[export-$mode-$sig]="$(leftovers "$out")"
    log "  export, $sig: $how; left ${left[export-$mode-$sig]:-nothing}"
  done
  (cd "$work" && FAULT_NO_TMPFILE=$no_tmpfile LD_PRELOAD="$shim" QUILLORA_AUDIO=none \
    "$app/quillora" --export song.quillora "$out/short.wav") 2>/dev/null || true
  left[export-$mode-next]="$(leftovers "$out" short.wav)"
  log "  after the next export into the folder: left ${left[export-$mode-next]:-nothing}"
  rm -rf "$out"

  log "3. Save from the window stopped by a signal ($mode)"
  for sig in TERM INT HUP KILL; do
    saved="$SESSION_DIR/save-$mode-$sig"
    mkdir -p "$saved"
    cp "$work/song.quillora" "$saved/song.quillora"
    # Started as launch_program starts it (on the session's bus, its controls named there), with
    # the pattern to save.
    FAULT_NO_TMPFILE=$no_tmpfile FAULT_FSYNC_DELAY=3 LD_PRELOAD="$shim" QUILLORA_AUDIO=pulse \
      DBUS_SESSION_BUS_ADDRESS="$SESSION_BUS" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
      env --default-signal=INT,HUP "$app/quillora" "$saved/song.quillora" >"$SESSION_DIR/program.log" 2>&1 &
    APP_PID=$!
    CONTROL=()
    pass_splash
    sleep 0.5
    xdotool windowfocus --sync "$WID" key ctrl+s
    how="$(stop_while_writing "$APP_PID" "$saved" "$sig")"
    wait "$APP_PID" 2>/dev/null || true
    APP_PID=""
    left[save-$mode-$sig]="$(leftovers "$saved" song.quillora)"
    log "  save, $sig: $how; left ${left[save-$mode-$sig]:-nothing}"
    if [ "$sig" = KILL ]; then
      (cd "$saved" && FAULT_NO_TMPFILE=$no_tmpfile LD_PRELOAD="$shim" QUILLORA_AUDIO=none \
        "$app/quillora" --export song.quillora short.wav) 2>/dev/null || true
      left[save-$mode-next]="$(leftovers "$saved" song.quillora short.wav)"
      log "  after the next write into the folder: left ${left[save-$mode-next]:-nothing}"
    fi
  done
done

echo
echo "fault-writes: refusals (target:exit:target afterwards): $refusals"
keys=()
for what in export save; do
  for mode in as-is named; do
    for sig in TERM INT HUP KILL next; do keys+=("$what-$mode-$sig"); done
  done
done
for key in "${keys[@]}"; do
  echo "fault-writes: $key: left ${left[$key]:-nothing}"
done
for key in "${keys[@]}"; do
  case "$key" in *-named-KILL) continue ;; esac  # a KILL leaves a named temporary until the next write
  check "$key leaves nothing" [ -z "${left[$key]}" ]
done
verdict fault-writes
