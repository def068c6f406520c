#!/bin/sh
# Times the multi-scale patch-set generation on the built-in configuration.
# Usage: scripts/bench_patch_sets.sh [scale_nums] [seed] [runs] [all|essential]
# Builds the bench program into build-bench/ and prints the figures of each
# run; the generated images and data file go to a temporary folder.
# "essential" leaves the candidate images out: the search alone. Pin it to
# one core (taskset -c 0 scripts/bench_patch_sets.sh ...) for the one-core
# figure.
set -eu
cd "$(dirname "$0")/.."
scales="${1:-3}"
seed="${2:-1}"
runs="${3:-1}"
outputs="${4:-all}"

build=build-bench
cmake -S bench -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_patch_sets -j "$(nproc)" >/dev/null

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
i=1
while [ "$i" -le "$runs" ]; do
    echo "run $i:"
    "$build/bin/bench_patch_sets" "$out" "$scales" "$seed" /dev/null "$outputs"
    i=$((i + 1))
done
echo "images written: $(ls "$out" | grep -c '\.png$')"
