#!/usr/bin/env bash
# Installs what is missing, builds Quillora and runs every benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
for b in build/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  QT_QPA_PLATFORM=offscreen "$b"
done
echo "== launch to main window (real program under Xvfb and a private PulseAudio)"
python3 tests/e2e/run_e2e.py --program build/quillora --analyzer build/analyze_recording \
  --artifacts build/bench-artifacts startup
echo "== onset timing in the recording of the null sink, at audio periods 64, 256 and 1024"
for period in 64 256 1024; do
  python3 tests/e2e/run_e2e.py --program build/quillora --analyzer build/analyze_recording \
    --artifacts build/bench-artifacts --period "$period" timing
done
