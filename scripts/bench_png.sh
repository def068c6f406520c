#!/bin/sh
# Times PNG writing: cv::imwrite without options against write_png, on
# black and coloured tiling canvases, a diagnostic chart and a grey canvas,
# and shows the extra peak memory of write_png.
# Usage: scripts/bench_png.sh [runs] [threads|all] [large | settings [PNG file ...]]
# threads sets the size of the thread pool (OMBRILA_PNG_THREADS), e.g. 2
# to see a small machine; "large" adds a 37500 x 37500 canvas; "settings"
# prints time and size of each kind of file (1-bit, palettes, RGB) at zlib
# levels 1-6 and the default, filtered and run-length strategies, on drawn
# samples or on the PNG files given (a run's result images). Files
# are not synced: the figures are the encoder's.
# Builds into build-bench-png/.
set -eu
cd "$(dirname "$0")/.."
runs="${1:-3}"
threads="${2:-all}"
large="${3:-}"
[ $# -ge 3 ] && shift 3 || shift $#
build=build-bench-png
cmake -S bench -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_png -j8 >/dev/null

# OpenCV reads no image above 2^30 pixels unless told otherwise; the large
# canvas is read back to compare its pixels.
export OPENCV_IO_MAX_IMAGE_PIXELS=2000000000
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
if [ "$threads" = all ]; then
    "$build/bin/bench_png" "$out" "$runs" $large "$@"
else
    OMBRILA_PNG_THREADS="$threads" "$build/bin/bench_png" "$out" "$runs" $large "$@"
fi
