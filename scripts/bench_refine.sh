#!/bin/sh
# Error, similarity and stage times of the refinement modes on every picture
# in samples/ and tests/data/, for the built-in tile family and for a family
# of four widths: one whole run per family and mode (off, outline, free)
# with the same seed, default settings, --outputs essential and a cold
# patch-set cache, on one core.
# Usage: scripts/bench_refine.sh [seed] [picture ...]
# WIDTHS (default 0.05,0.1,0.26,0.58) names the second family.
# Builds the bench program into build-bench/ (or $BENCH_BUILD); the results go to a temporary
# folder. Columns: error is the final "average:" of result_num.txt, ratio
# the unrefined error over the mode's, limit the nearest-tile error with
# edges ignored, ssim the cell densities against the target map, seams the
# mismatched shared sides, stage_s the refinement stage's time line,
# patch_s the patch-set search, run_s the whole run.
set -eu
cd "$(dirname "$0")/.."
seed="${1:-1}"
[ "$#" -gt 0 ] && shift
if [ "$#" -eq 0 ]; then
    set -- samples/*.png tests/data/*.png
fi
widths="${WIDTHS:-0.05,0.1,0.26,0.58}"

build="${BENCH_BUILD:-build-bench}"
cmake -S bench -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_refine_runs -j 4 >/dev/null

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
table="$out/table.txt"
echo "picture              family              mode        error  ratio    limit  e/lim   ssim seams stage_s patch_s  run_s"
i=0
for picture in "$@"; do
    for family in built-in "$widths"; do
        i=$((i + 1))
        if [ "$family" = built-in ]; then
            taskset -c 0 "$build/bin/bench_refine_runs" "$picture" "$seed" "$out/$i" | tee -a "$table"
        else
            taskset -c 0 "$build/bin/bench_refine_runs" "$picture" "$seed" "$out/$i" "$family" | tee -a "$table"
        fi
        rm -rf "${out:?}/$i"
    done
done

# The goals. Built-in family: outline at least 3 x and free at least 5 x
# below off on every picture; free within 2 x of the limit on average; the
# stage at most 1 s at 500 x 500; no seam mismatches. The second family
# with free refinement: mean error at most half the built-in family's,
# within 2 x of its own limit, no seam mismatches, the stage under 1 s at
# 500 x 500, and its whole run at 100 x 100 (mode off) within 3 x of the
# built-in family's.
awk -v widths="$widths" '
    $2 == "built-in" && $3 == "outline" && $5 < 3 { outline_missed++ }
    $2 == "built-in" && $3 == "free" && $5 < 5 { free_missed++ }
    $3 == "free" { free_sum[$2] += $4; limit_sum[$2] += $6; pictures[$2]++; free_of[$1, $2] = $4 }
    $3 != "off" && $1 ~ /_500\./ && $10 > slowest[$2] { slowest[$2] = $10 }
    $3 == "off" && $1 ~ /_100\./ { run_100[$2] = $12 }
    { seams[$2] += $9; patch_sum[$2] += $11; patch_runs[$2]++ }
    END {
        b = "built-in"; w = widths
        printf "built-in family:\n"
        printf "  outline 3x lower on every picture: %s (%d missed)\n", outline_missed ? "no" : "yes", outline_missed
        printf "  free 5x lower on every picture:    %s (%d missed)\n", free_missed ? "no" : "yes", free_missed
        for (f = 0; f < 2; ++f) {
            name = f == 0 ? b : w
            if (f == 1) printf "family %s:\n", name
            ratio = limit_sum[name] > 0 ? free_sum[name] / limit_sum[name] : 0
            printf "  free over the limit, on average:   %.2f (%s)\n", ratio, ratio <= 2 ? "within 2x" : "above 2x"
            printf "  seam mismatches:                   %d\n", seams[name]
            if (name in slowest)
                printf "  slowest stage at 500 x 500:        %.3f s (%s)\n", slowest[name], slowest[name] < 1 ? "under 1 s" : "not under 1 s"
            if (patch_runs[name] > 0)
                printf "  patch-set search, mean:            %.3f s\n", patch_sum[name] / patch_runs[name]
        }
        if (pictures[b] > 0 && pictures[w] > 0) {
            mean_b = free_sum[b] / pictures[b]; mean_w = free_sum[w] / pictures[w]
            printf "free error of %s over the built-in tables:\n", w
            printf "  mean error: %.5f against %.5f, %.2f (%s)\n", mean_w, mean_b, mean_w / mean_b,
                   mean_w <= mean_b / 2 ? "at most half" : "above half"
            for (key in free_of) {
                split(key, part, SUBSEP)
                if (part[2] == w && ((part[1], b) in free_of) && free_of[part[1], b] > 0)
                    printf "  %-20s %.2f\n", part[1], free_of[key] / free_of[part[1], b]
            }
        }
        if ((b in run_100) && (w in run_100) && run_100[b] > 0)
            printf "whole run at 100 x 100, essential, cold cache: %.2f s against %.2f s, %.2f x (%s)\n",
                   run_100[w], run_100[b], run_100[w] / run_100[b], run_100[w] <= 3 * run_100[b] ? "within 3x" : "above 3x"
    }' "$table"
