#!/bin/sh
# The README's way of spreading a batch over machines, with this machine as
# the only host: GNU parallel runs one Ombrila per picture, and each picture
# gets one complete result folder equal to that of a single run.
#   parallel_batch_test.sh OMBRILA_BINARY PNG_EQUAL_BINARY
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
PNG_EQUAL=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
export PNG_EQUAL
command -v parallel > /dev/null || { echo "GNU parallel is missing (scripts/setup.sh)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/spread/photos" "$work/single/photos"
for p in astronaut_32.png horse_80x66.png; do
    cp "$root/tests/data/$p" "$work/spread/photos/"
    cp "$root/tests/data/$p" "$work/single/photos/"
done
settings="--set scale_nums=2 --set iter_num=1"
cd "$work/spread"
# As in the README, with ":" (this machine) as the host list.
# shellcheck disable=SC2086
ls photos/*.png | parallel -S : --wd "$PWD" \
    "$binary" --seed 7 --outputs essential $settings --output mosaics --quiet {} \
    > parallel.log 2>&1 || { cat parallel.log; echo "parallel failed"; exit 1; }
cd "$work/single"
for p in photos/*.png; do
    # shellcheck disable=SC2086
    "$binary" --seed 7 --outputs essential $settings --output mosaics --quiet "$p" \
        < /dev/null > /dev/null
done
status=0
for p in astronaut_32 horse_80x66; do
    set -- "$work"/spread/mosaics/"$p"_*
    if [ $# -ne 1 ] || [ ! -f "$1/summary.json" ]; then
        echo "$p: not one complete folder: $*"; status=1; continue
    fi
    case "$1" in *_unfinished*) echo "$p: unfinished"; status=1; continue ;; esac
    single=$work/single/mosaics/$(basename "$1")
    [ -d "$single" ] || { echo "$p: the single run gave another folder than $(basename "$1")"; status=1; continue; }
    "$root/scripts/compare_results.sh" "$1" "$single" || status=1
done
# The quiet runs name their final folders and nothing else.
[ "$(grep -c '^mosaics/' "$work/spread/parallel.log")" -eq 2 ] ||
    { cat "$work/spread/parallel.log"; echo "the log is not the two folders"; status=1; }
exit $status
