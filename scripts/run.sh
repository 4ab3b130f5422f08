#!/usr/bin/env bash
# Installs what building and running need, builds the program alone (no tests, no benchmarks) in
# build-run/ and starts it. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
# A build folder that exists already keeps its options.
[ -f build-run/CMakeCache.txt ] || cmake --preset run
cmake --build --preset run
exec build-run/quillora "$@"
