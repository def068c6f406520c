#!/bin/sh
# Runs Ombrila on PICTURE (twice, as a batch) under several address-space
# limits (ulimit -v, in KiB) and checks that memory running out ends a
# picture the documented way: exit status 0 (enough memory) or 4 (out of
# memory), never an abort or a crash; no ".part" file and no folder under
# its first name left behind; the --summary file written.
# Prints one line per limit; exit status 0 when every limit passed.
#   scripts/check_out_of_memory.sh [PICTURE [LIMIT ...]]
# Needs build/bin/Ombrila (scripts/build.sh), or OMBRILA=path. Runs on
# THREADS threads when set, else on the pool Ombrila sizes itself (under a
# limit it takes fewer threads and shares its heaps, as each thread's stack
# and heap take address space of their own).
set -u
ombrila=${OMBRILA:-$(dirname "$0")/../build/bin/Ombrila}
ombrila=$(cd "$(dirname "$ombrila")" && pwd)/$(basename "$ombrila")
picture=${1:-$(dirname "$0")/../tests/data/coffee_150x100.png}
picture=$(cd "$(dirname "$picture")" && pwd)/$(basename "$picture")
[ $# -gt 0 ] && shift
limits=${*:-300000 400000 500000 600000 800000}
if [ ! -x "$ombrila" ] || [ ! -f "$picture" ]; then
    echo "usage: scripts/check_out_of_memory.sh [PICTURE [LIMIT_KIB ...]] (with build/bin/Ombrila)" >&2
    exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for limit in $limits; do
    rm -rf "$work/run" && mkdir "$work/run" && cd "$work/run" || exit 2
    cp "$picture" a.png && cp "$picture" b.png
    (ulimit -v "$limit"; exec "$ombrila" -s 7 -q ${THREADS:+-j "$THREADS"} --no-cache -o out --summary job.json a.png b.png) \
        > out.txt 2> err.txt
    status=$?
    problems=""
    case $status in 0|4) ;; *) problems="$problems status $status;" ;; esac
    [ -n "$(find out -name '*.part' 2>/dev/null)" ] && problems="$problems .part files left;"
    for folder in out/*; do
        [ -d "$folder" ] || continue
        case $folder in
            *_unfinished*) ;;
            *_dif11_[0-9]*_[0-9]*) ;;
            *) problems="$problems first-named folder $folder;" ;;
        esac
    done
    [ -s job.json ] || problems="$problems no summary;"
    if [ -n "$problems" ]; then
        failed=1
        echo "ulimit -v $limit: FAILED:$problems $(head -c 200 err.txt | tr '\n' ' ')"
    else
        echo "ulimit -v $limit: status $status $(grep -m1 'out of memory' err.txt)"
    fi
done
exit $failed
