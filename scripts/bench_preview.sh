#!/bin/sh
# Time of the preview's area reduction on one thread at 100 x 100 and
# 500 x 500 cells.
# Usage: scripts/bench_preview.sh [band rows] [repeats]
# Builds the bench program into build-bench/.
set -eu
cd "$(dirname "$0")/.."
build=build-bench
cmake -S bench -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_preview -j 4 >/dev/null
"$build/bin/bench_preview" "$@"
