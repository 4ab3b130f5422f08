#!/usr/bin/env bash
# Configures and builds Quillora in build/ (program: build/quillora, samples: build/Sound), with its
# tests and benchmarks unless the arguments turn them off.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/jobs.sh
cmake --preset default "$@"
cmake --build --preset default -j "$(build_jobs)"
