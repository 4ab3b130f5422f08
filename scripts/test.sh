#!/usr/bin/env bash
# Installs what is missing, builds Quillora and runs every test through CTest, then the test suite
# again under AddressSanitizer + UndefinedBehaviorSanitizer and the threaded tests under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
ctest --preset default -j "$(nproc)"
scripts/sanitize.sh
