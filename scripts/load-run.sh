#!/usr/bin/env bash
# Timing under load (not part of CI): while every core is oversubscribed four times over by
# stress-ng's CPU workers at normal priority, first 256 cells at the start tempo (the dropouts heard
# in the recording: eight overlapping samples a step leave no single hit to time), then the
# default pattern (the onset p99, |gap - median| of hits one loop apart, and the dropouts).
#
#   scripts/load-run.sh [SECONDS] [WORKERS]    defaults: 60, four per core
#
# Each run is the end-to-end timing scenario on its private X display and PulseAudio null sink.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
workers="${2:-$((4 * $(nproc)))}"
[ -x build/quillora ] || scripts/build.sh
command -v stress-ng >/dev/null || { echo "load-run: stress-ng is not installed"; exit 1; }

artifacts="$(mktemp -d "${TMPDIR:-/tmp}/quillora-load.XXXXXX")"
run() { python3 tests/e2e/run_e2e.py --program build/quillora --analyzer build/analyze_recording \
          --artifacts "$artifacts" --play-after 0.5 --warm-up 2 --seconds "$seconds" "$@" timing; }
stress-ng --cpu "$workers" --quiet &
stress=$!
trap 'kill "$stress" 2>/dev/null || true; wait "$stress" 2>/dev/null || true' EXIT
echo "load-run: $workers CPU workers on $(nproc) cores; artifacts in $artifacts"
run --all-cells
run
