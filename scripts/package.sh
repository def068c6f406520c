#!/bin/sh
# Builds the Debian package of Ombrila and Selvane into build/ with CPack:
# build/ombrila_<version>_<arch>.deb. Install it with apt-get install ./build/ombrila_*.deb
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
(cd build && cpack -G DEB >/dev/null)
ls build/ombrila_*.deb
