#!/bin/sh
# Times PNG writing: cv::imwrite without options against write_png, on a
# tiling canvas, a diagnostic chart and a grey canvas.
# Usage: scripts/bench_png.sh [runs] [threads]
# With threads given, write_png uses that many workers (OMBRILA_PNG_THREADS),
# e.g. 2 to see a small machine. Builds into build-bench-png/.
set -eu
cd "$(dirname "$0")/.."
runs="${1:-3}"
build=build-bench-png
mkdir -p "$build"
g++ -std=c++17 -O2 -Wall -Wextra -pthread -Itiler $(pkg-config --cflags opencv4 zlib) \
    bench/bench_png.cpp tiler/setup/image_output.cpp -o "$build/bench_png" \
    -lopencv_imgcodecs -lopencv_imgproc -lopencv_core $(pkg-config --libs zlib)

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
if [ $# -ge 2 ]; then
    OMBRILA_PNG_THREADS="$2" "$build/bench_png" "$out" "$runs"
else
    "$build/bench_png" "$out" "$runs"
fi
