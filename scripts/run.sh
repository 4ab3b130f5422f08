#!/usr/bin/env bash
# Installs what building and running need, builds the program alone (no tests, no benchmarks) and
# starts it. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
# A build folder that exists already keeps its options (scripts/build.sh makes a full one).
[ -f build/CMakeCache.txt ] || cmake --preset run
cmake --build build --target quillora
exec build/quillora "$@"
