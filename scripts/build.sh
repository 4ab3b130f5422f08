#!/usr/bin/env bash
# Configures and builds Quillora in build/ (program: build/quillora, samples: build/Sound).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build
