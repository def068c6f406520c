#!/bin/sh
# What the report costs and how fast it opens: the wall and CPU time of
# essential runs with and without the report (medians of alternating runs,
# the patch sets from a warm cache), the report's files, and the time headless
# Chromium takes to draw the first view of the zoomable mosaic.
# Usage: scripts/bench_report.sh [runs] [picture ...]
#   (default: 5 runs of samples/astronaut_100.png and samples/astronaut_500.png)
# OMBRILA=path/to/Ombrila picks the binary (default build/bin/Ombrila).
set -eu
cd "$(dirname "$0")/.."
repo=$PWD
runs="${1:-5}"
[ $# -gt 0 ] && shift
[ $# -gt 0 ] || set -- samples/astronaut_100.png samples/astronaut_500.png
binary="${OMBRILA:-build/bin/Ombrila}"
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export OMBRILA_CACHE_DIR="$work/cache"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
run() {  # "wall cpu" seconds of one run into a fresh folder
    rm -rf "$work/out"
    /usr/bin/time -f "%e %U %S" -o "$work/time" \
        "$binary" -q -s 7 --outputs essential "$@" -o "$work/out" "$picture" > /dev/null
    awk '{ print $1, $2 + $3 }' "$work/time"
}

for picture in "$@"; do
    picture=$(cd "$(dirname "$picture")" && pwd)/$(basename "$picture")
    run > /dev/null  # fills the patch-set cache
    : > "$work/with"; : > "$work/without"
    i=0
    while [ "$i" -lt "$runs" ]; do
        run --no-report >> "$work/without"
        run >> "$work/with"
        i=$((i + 1))
    done
    without=$(cut -d' ' -f1 "$work/without" | median)
    with=$(cut -d' ' -f1 "$work/with" | median)
    cpu_without=$(cut -d' ' -f2 "$work/without" | median)
    cpu_with=$(cut -d' ' -f2 "$work/with" | median)
    folder=$(ls -d "$work"/out/*/)
    files=$(find "$folder/report" -type f | wc -l)
    bytes=$(du -sb "$folder/report" "$folder/report.html" | awk '{ s += $1 } END { print s }')
    printf '%s: essential %.3f s, with the report %.3f s (%+.1f %%); CPU %.2f s and %.2f s (%+.1f %%); report: %d files, %.1f MB\n' \
        "$(basename "$picture")" "$without" "$with" "$(awk "BEGIN { print ($with - $without) * 100 / $without }")" \
        "$cpu_without" "$cpu_with" "$(awk "BEGIN { print ($cpu_with - $cpu_without) * 100 / $cpu_without }")" \
        "$((files + 1))" "$(awk "BEGIN { print $bytes / 1000000 }")"
    if command -v chromium > /dev/null; then
        for i in 1 2 3; do
            timeout 60 python3 "$repo/tests/results/report_browser.py" "$(command -v chromium)" \
                "$folder/report.html" report
        done | sed -n 's/.*first view drawn in \([0-9]*\) ms.*/\1/p' | median |
            sed "s/^/  first view of the zoomable mosaic in Chromium: /; s/\$/ ms (median of 3 page loads)/"
    fi
done
