#!/bin/sh
# Builds the Debian package of Ombrila and Selvane with CPack into BUILD_DIR
# (default build/) and prints its path: BUILD_DIR/ombrila_<version>_<arch>.deb.
# Install it with apt-get install ./build/ombrila_*.deb; scripts/check_package.sh
# builds and checks it.
#   package.sh [BUILD_DIR]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/setup.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
rm -f "$build"/ombrila_*.deb
(cd "$build" && cpack -G DEB > cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
ls "$build"/ombrila_*.deb
