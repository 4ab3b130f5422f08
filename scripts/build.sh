#!/usr/bin/env bash
# Configures and builds Quillora in build/ (program: build/quillora, samples: build/Sound), with its
# tests and benchmarks unless the arguments turn them off.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLORA_BUILD_TESTS=ON -DQUILLORA_BUILD_BENCHMARKS=ON "$@"
cmake --build build
