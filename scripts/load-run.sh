#!/usr/bin/env bash
# Timing under load (not part of CI): while every core is oversubscribed four times over by
# stress-ng's CPU workers at normal priority, first 256 cells at the start tempo (the dropouts heard
# in the recording: eight overlapping samples a step leave no single hit to time), then the
# default pattern (the onset p99, |gap - median| of hits one loop apart, and the dropouts), and of
# the default pattern's recording, by scripts/loop-gaps.py: the loop-apart gaps off by more than 2
# frames and the missing hits (a step lost or moved under load).
#
#   scripts/load-run.sh [SECONDS] [WORKERS]    defaults: 60, four per core
#
# ALL_CELLS=no leaves out the run of 256 cells; SERVER=jack (or pipewire) plays to that server instead
# of PulseAudio.
# Each run is the end-to-end timing scenario on its private X display and sound server.
# The sound server runs as a desktop's does, all its threads real-time (SCHED_FIFO, priority 5,
# set for it by the harness as a desktop's real-time kit would): otherwise the stress workers hold
# back the server's main thread and the dropouts are the server's. REALTIME_SERVER=no runs the
# server at its own priorities (only its sink thread real-time).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
workers="${2:-$((4 * $(nproc)))}"
[ -x build/quillora ] || scripts/build.sh
command -v stress-ng >/dev/null || { echo "load-run: stress-ng is not installed"; exit 1; }

artifacts="$(mktemp -d "${TMPDIR:-/tmp}/quillora-load.XXXXXX")"
server="${SERVER:-pulseaudio}"
realtime=(--realtime-server)
[ "${REALTIME_SERVER:-yes}" = no ] && realtime=()
run() {  # what, then the timing scenario's options; each run keeps its artifacts in its own folder
  mkdir -p "$artifacts/$1"
  python3 tests/e2e/run_e2e.py --program build/quillora --analyzer build/analyze_recording \
          --artifacts "$artifacts/$1" --server "$server" --play-after 0.5 --warm-up 2 --seconds "$seconds" "${realtime[@]}" "${@:2}" timing
}
stress-ng --cpu "$workers" --quiet &
stress=$!
trap 'kill "$stress" 2>/dev/null || true; wait "$stress" 2>/dev/null || true' EXIT
echo "load-run: $workers CPU workers on $(nproc) cores; server $server, real-time: ${REALTIME_SERVER:-yes}; artifacts in $artifacts"
# A run whose checks fail under load still leaves its recording to measure.
[ "${ALL_CELLS:-yes}" = no ] || run all-cells --all-cells || echo "load-run: the all-cells run failed"
run default-pattern || echo "load-run: the default-pattern run failed"
analysis="$(find "$artifacts/default-pattern" -name analysis.txt | sort | tail -1)"
python3 scripts/loop-gaps.py "$analysis"
