#!/usr/bin/env bash
# Installs what building and running need, builds the program alone (no tests, no benchmarks) and
# starts it. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
# A build folder that exists already keeps its options (scripts/build.sh makes a full one).
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLORA_BUILD_TESTS=OFF -DQUILLORA_BUILD_BENCHMARKS=OFF
fi
cmake --build build --target quillora
exec build/quillora "$@"
