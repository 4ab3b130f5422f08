#!/usr/bin/env bash
# Builds the Debian package: installs what building it needs, builds the program alone as a release
# in build-package/ and writes build-package/quillora_<version>_amd64.deb, whose dependencies are
# read from the program's binary plus packaging/runtime-depends. Install it with
#   sudo apt install ./build-package/quillora_<version>_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package
cmake --preset package
cmake --build build-package
rm -f build-package/quillora_*.deb
(cd build-package && cpack -G DEB)
ls build-package/quillora_*_amd64.deb
