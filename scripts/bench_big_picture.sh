#!/bin/sh
# Memory and time of a run on a picture far larger than the cell grid:
# a 30000 x 30000 grey PNG of about a megabyte, then JPEGs of the same
# picture (grey, colour, and grey progressive), each run as
#   Ombrila --seed 7 --cells 100 --outputs essential PICTURE
# Prints wall and CPU seconds and the peak resident memory of each run
# (/usr/bin/time -v). The pictures are made at run time by
# bench/make_big_picture, row by row, in a temporary folder.
#   scripts/bench_big_picture.sh [SIDE [CELLS]]   (default 30000 and 100)
# OMBRILA=path benchmarks another Ombrila binary (without it, build/ is
# built first); BENCH_BUILD names the folder the generator is built in
# (default build-bench-big/). OMBRILA_BENCH_JPEG=no skips the JPEGs.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
side="${1:-30000}"
cells="${2:-100}"
if [ -z "${OMBRILA:-}" ]; then
    scripts/build.sh >/dev/null
fi
binary=${OMBRILA:-$root/build/bin/Ombrila}
build=${BENCH_BUILD:-build-bench-big}
cmake -S bench -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target make_big_picture -j 4 >/dev/null
maker="$build/bin/make_big_picture"
case "$maker" in /*) ;; *) maker="$root/$maker" ;; esac

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export OMBRILA_CACHE="${OMBRILA_CACHE:-off}"

# One run on picture $1 in a fresh folder; prints its figures.
measure() {
    picture=$1
    dir="$work/run_$(basename "$picture" | tr . _)"
    mkdir -p "$dir"
    status=0
    (cd "$dir" && /usr/bin/time -v "$binary" --seed 7 --no-progress --cells "$cells" \
        --outputs essential "$picture" < /dev/null > run.log 2> time.log) || status=$?
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$dir/time.log")
    user=$(sed -n 's/.*User time (seconds): //p' "$dir/time.log")
    system=$(sed -n 's/.*System time (seconds): //p' "$dir/time.log")
    peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$dir/time.log")
    size=$(stat -c %s "$picture")
    awk -v name="$(basename "$picture")" -v size="$size" -v status="$status" -v wall="$wall" \
        -v user="$user" -v sys="$system" -v peak="$peak" 'BEGIN {
        printf "%-22s %6.2f MB  status %s  wall %s  CPU %.2f s  peak %.1f MB\n",
            name, size / 1048576, status, wall, user + sys, peak / 1024 }'
    if [ "$status" -ne 0 ]; then
        grep -v '^Command\|^\s' "$dir/time.log" | head -5 || true
    fi
    find "$dir" -name console.txt -exec grep -h 'Scaled from' {} + | head -1 | sed 's/^/    /' || true
}

echo "Ombrila: $binary; ${side} x ${side} pixels, --cells $cells"
"$maker" png "$side" "$side" "$work/big.png"
measure "$work/big.png"
rm -f "$work/big.png"
if [ "${OMBRILA_BENCH_JPEG:-yes}" != no ]; then
    "$maker" jpeg "$side" "$side" "$work/big.jpg"
    measure "$work/big.jpg"
    rm -f "$work/big.jpg"
    "$maker" colour-jpeg "$side" "$side" "$work/colour.jpg"
    measure "$work/colour.jpg"
    rm -f "$work/colour.jpg"
    "$maker" progressive-jpeg "$side" "$side" "$work/progressive.jpg"
    measure "$work/progressive.jpg"
fi
