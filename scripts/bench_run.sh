#!/bin/sh
# Whole runs against the encode floor of their own images.
#   scripts/bench_run.sh [--outputs all|essential] [picture ...]
#                                        (default: samples/astronaut_100.png)
#   scripts/bench_run.sh --batch [picture ...]
#                                        (default: four pictures of samples/ and tests/data/)
# --outputs runs the pictures through the command line with that output set
# (without it the run reads para.txt, as the program without arguments does,
# so OMBRILA may name an older binary). --batch times one batch run of all
# pictures against single runs of each and prints the ratio.
# For each picture: one run with a fixed seed in a fresh temporary working
# directory, then its result folder's PNGs decoded and encoded again at
# the same thread count (build/bin/encode_floor FOLDER SCRATCH lowest).
# Prints wall and CPU seconds, peak memory, the fixed floor (every image
# decoded as 8-bit colour and written by cv::imwrite with OpenCV's default
# PNG settings, on as many lanes as threads at once, largest first to the
# lane free first; the longest lane's encoding time without its decoding)
# and beside it the own floor (the same images through the project's own
# writer in the formats the run stores them in) with wall / each, the
# run's own computation (patch sets and tiling, from its stage timers) and
# wall / computation, then the stage times the run printed. To measure a small machine, run it
# under taskset (e.g. taskset -c 0,1 scripts/bench_run.sh) and set
# OMBRILA_PNG_THREADS to the same number of cores. OMBRILA=path benchmarks
# another Ombrila binary against this build's writer. The patch sets are
# searched in every run (OMBRILA_CACHE=off) unless OMBRILA_CACHE is set.
set -eu
export OMBRILA_CACHE="${OMBRILA_CACHE:-off}"
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh >/dev/null
root=$(pwd)
binary=${OMBRILA:-$root/build/bin/Ombrila}
outputs=""
batch=false
case "${1:-}" in
--outputs) outputs=$2; shift 2 ;;
--batch) batch=true; shift ;;
esac

# Wall seconds of a command, run in directory $1.
timed() {
    dir=$1; shift
    start=$(date +%s.%N)
    (cd "$dir" && "$@" < /dev/null > run.log 2>&1) || true
    end=$(date +%s.%N)
    echo "$start $end" | awk '{ printf "%.1f", $2 - $1 }'
}

if $batch; then
    [ $# -gt 0 ] || set -- samples/astronaut_100.png tests/data/coffee_150x100.png \
                          tests/data/horse_80x66.png tests/data/astronaut_32.png
    work=$(mktemp -d)
    for picture in "$@"; do cp "$picture" "$work/"; done
    names=$(for picture in "$@"; do basename "$picture"; done)
    # shellcheck disable=SC2086
    together=$(timed "$work" "$binary" --seed 7 --no-progress --output batch $names)
    apart=0
    for name in $names; do
        one=$(timed "$work" "$binary" --seed 7 --no-progress --output single "$name")
        apart=$(echo "$apart $one" | awk '{ print $1 + $2 }')
    done
    echo "== batch of $# pictures (threads: ${OMBRILA_PNG_THREADS:-all})"
    echo "$together $apart" | awk '{ printf "  one batch %.1f s  single runs %.1f s  batch / singles %.2f\n", $1, $2, $1 / $2 }'
    rm -rf "$work"
    exit 0
fi
[ $# -gt 0 ] || set -- samples/astronaut_100.png
for picture in "$@"; do
    work=$(mktemp -d)
    cp "$picture" "$work/"
    name=$(basename "$picture")
    printf 'data_path ./\nImage_name %s\nrandom_seed 7\n' "$name" > "$work/para.txt"
    if [ -n "$outputs" ]; then
        (cd "$work" && /usr/bin/time -v "$binary" --seed 7 --no-progress --outputs "$outputs" \
            "$name" < /dev/null > run.log 2> time.log) || true
    else
        (cd "$work" && /usr/bin/time -v "$binary" < /dev/null > run.log 2> time.log) || true
    fi
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.log" |
           awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
    user=$(sed -n 's/.*User time (seconds): //p' "$work/time.log")
    sys=$(sed -n 's/.*System time (seconds): //p' "$work/time.log")
    peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.log")
    folder=$(ls -d "$work"/result/*/ | head -n 1)
    # A run with arguments prints a few lines; its stage output is in the
    # folder's console.txt.
    log="$work/run.log"
    [ -f "$folder/console.txt" ] && log="$folder/console.txt"
    # The floor decodes full-size images, above OpenCV's default pixel limit.
    OPENCV_IO_MAX_IMAGE_PIXELS=2000000000 "$root/build/bin/encode_floor" "$folder" "$work/floor" \
        lowest > "$work/floor.log"
    floor=$(sed -n 's/.*encode_seconds \([^ ]*\).*/\1/p' "$work/floor.log")
    fixed=$(sed -n 's/^opencv_floor_seconds \([^ ]*\).*/\1/p' "$work/floor.log")
    # The run's own computation: the patch sets and the tiling, from its
    # stage timers (cumulative: "calculate all" ends the tiling).
    computation=$(sed -n 's/^Time consumption for calculate all: \([0-9.]*\) s.*/\1/p' "$log" |
                  tail -n 1)
    setup=$(sed -n 's/^Time consumption for loading image: \([0-9.]*\) s.*/\1/p' "$log" |
            tail -n 1)
    echo "== $name (threads: ${OMBRILA_PNG_THREADS:-all}${outputs:+, outputs: $outputs})"
    awk -v w="$wall" -v u="$user" -v s="$sys" -v p="$peak" -v f="$floor" -v x="${fixed:-0}" \
        -v c="${computation:-0}" -v l="${setup:-0}" 'BEGIN {
        printf "  wall %.2f s  cpu %.1f s (user %.1f, sys %.1f)  peak %.0f MiB\n", w, u + s, u, s, p / 1024
        printf "  fixed floor (OpenCV, 8-bit colour, an image a lane) %.2f s  wall / fixed floor %.2f\n",
               x, (x > 0 ? w / x : 0)
        printf "  own floor (own writer, formats of the run) %.2f s  wall / own floor %.2f\n",
               f, (f > 0 ? w / f : 0)
        k = c - l
        printf "  computation (patch sets and tiling) %.2f s  wall / computation %.2f\n",
               k, (k > 0 ? w / k : 0) }'
    # Cumulative stage times as the run printed them.
    grep -E "^Time consumption|^All time consumption" "$log" | sed 's/^/  /'
    rm -rf "$work"
done
