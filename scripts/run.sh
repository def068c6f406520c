#!/bin/sh
# Installs what is missing, builds, and runs Ombrila on the shipped sample
# picture (para.txt in the repository root). Results land in result/.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
# Standard input is no terminal here, so the end-of-run pause returns at once.
exec build/bin/Ombrila < /dev/null
