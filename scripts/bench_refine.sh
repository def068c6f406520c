#!/bin/sh
# Error, similarity and stage time of the refinement modes on every picture
# in samples/ and tests/data/: one whole run per mode (off, outline, free)
# with the same seed, default settings and --outputs essential, on one core.
# Usage: scripts/bench_refine.sh [seed] [picture ...]
# Builds the bench program into build-bench/; the results go to a temporary
# folder. Columns: error is the final "average:" of result_num.txt, ratio
# the unrefined error over the mode's, limit the nearest-tile error with
# edges ignored, ssim the cell densities against the target map, seams the
# mismatched shared sides, stage_s the refinement stage's time line.
set -eu
cd "$(dirname "$0")/.."
seed="${1:-1}"
[ "$#" -gt 0 ] && shift
if [ "$#" -eq 0 ]; then
    set -- samples/*.png tests/data/*.png
fi

build=build-bench
cmake -S bench -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_refine_runs -j 4 >/dev/null

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
table="$out/table.txt"
echo "picture                mode        error  ratio    limit  e/lim   ssim seams stage_s"
i=0
for picture in "$@"; do
    i=$((i + 1))
    taskset -c 0 "$build/bin/bench_refine_runs" "$picture" "$seed" "$out/$i" | tee -a "$table"
    rm -rf "${out:?}/$i"
done

# The goals: outline at least 3 x and free at least 5 x below off on every
# picture; free within 2 x of the limit on average; the stage at most 1 s
# at 500 x 500; no seam mismatches.
awk '
    $2 == "outline" && $4 < 3 { outline_missed++ }
    $2 == "free" && $4 < 5 { free_missed++ }
    $2 == "free" { free_sum += $3; limit_sum += $5; pictures++ }
    $2 != "off" && $1 ~ /_500\./ && $9 > slowest { slowest = $9 }
    { seams += $8 }
    END {
        printf "outline 3x lower on every picture: %s (%d missed)\n", outline_missed ? "no" : "yes", outline_missed
        printf "free 5x lower on every picture:    %s (%d missed)\n", free_missed ? "no" : "yes", free_missed
        ratio = limit_sum > 0 ? free_sum / limit_sum : 0
        printf "free over the limit, on average:   %.2f (%s)\n", ratio, ratio <= 2 ? "within 2x" : "above 2x"
        printf "seam mismatches:                   %d\n", seams
        if (slowest != "") printf "slowest stage at 500 x 500:        %.3f s (%s)\n", slowest, slowest <= 1 ? "within 1 s" : "above 1 s"
    }' "$table"
