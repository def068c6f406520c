#!/bin/sh
# Size and time of mosaic.pdf next to mosaic.svg of a random tiling.
# Usage: scripts/bench_pdf.sh [cells per side] [tile mm] [seed]
# Builds the bench program into build-bench/ (or $BENCH_BUILD); both files
# go to a temporary folder that is removed afterwards.
set -eu
cd "$(dirname "$0")/.."
cells="${1:-500}"
tile_mm="${2:-5}"
seed="${3:-1}"

build="${BENCH_BUILD:-build-bench}"
cmake -S bench -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_pdf -j 8 >/dev/null

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
"$build/bin/bench_pdf" "$out" "$cells" "$tile_mm" "$seed"
