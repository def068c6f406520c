#!/bin/sh
# Sizes of the polygon drawing and mosaic.svg of a tiling, the time of the
# polygon drawing (its text on one thread, and written on the pool), and
# the time of the preview of its black mosaic.
# Usage: scripts/bench_outputs.sh [cells per side] [seed]
# On fewer cores: OMBRILA_PNG_THREADS=2 taskset -c 0,1 scripts/bench_outputs.sh
# Builds the bench program into build-bench/; at 500 x 500 cells the
# polygon drawing takes about 1 GB in a temporary folder while it is measured.
set -eu
cd "$(dirname "$0")/.."
cells="${1:-500}"
seed="${2:-1}"

build=build-bench
cmake -S bench -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_outputs -j 8 >/dev/null

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
"$build/bin/bench_outputs" "$out" "$cells" "$seed"
