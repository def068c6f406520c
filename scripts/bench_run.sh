#!/bin/sh
# Whole runs against the encode floor of their own images.
#   scripts/bench_run.sh [picture ...]   (default: samples/astronaut_100.png)
# For each picture: one run with a fixed seed in a fresh temporary working
# directory, then its result folder's PNGs decoded and written again with
# the project's writer at the same thread count (build/bin/encode_floor).
# Prints wall and CPU seconds, peak memory, the floor and wall / floor,
# then the stage times the run printed. To measure a small machine, run it
# under taskset (e.g. taskset -c 0,1 scripts/bench_run.sh) and set
# OMBRILA_PNG_THREADS to the same number of cores. OMBRILA=path benchmarks
# another Ombrila binary against this build's writer.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh >/dev/null
root=$(pwd)
binary=${OMBRILA:-$root/build/bin/Ombrila}
[ $# -gt 0 ] || set -- samples/astronaut_100.png
for picture in "$@"; do
    work=$(mktemp -d)
    cp "$picture" "$work/"
    name=$(basename "$picture")
    printf 'data_path ./\nImage_name %s\nrandom_seed 7\n' "$name" > "$work/para.txt"
    (cd "$work" && /usr/bin/time -v "$binary" < /dev/null > run.log 2> time.log) || true
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.log" |
           awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
    user=$(sed -n 's/.*User time (seconds): //p' "$work/time.log")
    sys=$(sed -n 's/.*System time (seconds): //p' "$work/time.log")
    peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.log")
    folder=$(ls -d "$work"/result/*/ | head -n 1)
    # The floor decodes full-size images, above OpenCV's default pixel limit.
    floor=$(OPENCV_IO_MAX_IMAGE_PIXELS=2000000000 "$root/build/bin/encode_floor" "$folder" "$work/floor" |
            sed -n 's/.*encode_seconds //p')
    echo "== $name (threads: ${OMBRILA_PNG_THREADS:-all})"
    awk -v w="$wall" -v u="$user" -v s="$sys" -v p="$peak" -v f="$floor" 'BEGIN {
        printf "  wall %.1f s  cpu %.1f s (user %.1f, sys %.1f)  peak %.0f MiB\n", w, u + s, u, s, p / 1024
        printf "  encode floor %.1f s  wall / floor %.2f\n", f, (f > 0 ? w / f : 0) }'
    # Cumulative stage times as the run printed them.
    grep -E "^Time consumption|^All time consumption" "$work/run.log" | sed 's/^/  /'
    rm -rf "$work"
done
