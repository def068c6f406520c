#!/bin/sh
# Wall time, peak memory and the time of each stage of whole runs.
#   scripts/bench_run.sh [picture ...]   (default: samples/astronaut_100.png)
# Each run uses a fixed seed in a fresh temporary working directory.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh >/dev/null
root=$(pwd)
[ $# -gt 0 ] || set -- samples/astronaut_100.png
for picture in "$@"; do
    work=$(mktemp -d)
    cp "$picture" "$work/"
    name=$(basename "$picture")
    printf 'data_path ./\nImage_name %s\nrandom_seed 1\n' "$name" > "$work/para.txt"
    (cd "$work" && /usr/bin/time -v "$root/build/bin/Ombrila" < /dev/null > run.log 2> time.log) || true
    echo "== $name"
    grep -E "Elapsed \(wall clock\)|Maximum resident set size" "$work/time.log" | sed 's/^[[:space:]]*/  /'
    # Cumulative stage times as the run printed them.
    grep -E "^Time consumption|^All time consumption" "$work/run.log" | sed 's/^/  /'
    rm -rf "$work"
done
