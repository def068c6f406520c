#!/bin/sh
# Times PNG writing: cv::imwrite without options against write_png, on
# black and coloured tiling canvases, a diagnostic chart and a grey canvas,
# and shows the extra peak memory of write_png.
# Usage: scripts/bench_png.sh [runs] [threads|all] [large]
# threads sets the worker count of write_png (OMBRILA_PNG_THREADS), e.g. 2
# to see a small machine; "large" adds a 37500 x 37500 canvas.
# Builds into build-bench-png/.
set -eu
cd "$(dirname "$0")/.."
runs="${1:-3}"
threads="${2:-all}"
large="${3:-}"
build=build-bench-png
mkdir -p "$build"
# shellcheck disable=SC2046
g++ -std=c++17 -O2 -Wall -Wextra -pthread -Itiler $(pkg-config --cflags opencv4 zlib) \
    bench/bench_png.cpp tiler/setup/image_output.cpp -o "$build/bench_png" \
    -lopencv_imgcodecs -lopencv_imgproc -lopencv_core $(pkg-config --libs zlib)

# OpenCV reads no image above 2^30 pixels unless told otherwise; the large
# canvas is read back to compare its pixels.
export OPENCV_IO_MAX_IMAGE_PIXELS=2000000000
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
if [ "$threads" = all ]; then
    "$build/bench_png" "$out" "$runs" $large
else
    OMBRILA_PNG_THREADS="$threads" "$build/bench_png" "$out" "$runs" $large
fi
