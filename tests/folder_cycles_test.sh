#!/bin/sh
# The folders of tiler/ form a layered graph: folder_cycles finds no cycle
# there, and it does find the cycle of a small tree made to have one.
#   folder_cycles_test.sh FOLDER_CYCLES_BINARY
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/a" "$work/b" "$work/c"
printf '#include "b/b.h"\n' > "$work/a/a.h"
printf '#include "c/c.h"\n' > "$work/b/b.h"
printf '#include "a/a.h"\n#include <vector>\n' > "$work/c/c.h"
if "$tool" "$work" > "$work/out"; then
    echo "a tree with the cycle a -> b -> c -> a was taken for a layered one"; exit 1
fi
grep -q '^cycle: a -> b -> c -> a$' "$work/out" || { cat "$work/out"; exit 1; }

printf '#include "c/d.h"\n' > "$work/c/c.h"; : > "$work/c/d.h"
"$tool" "$work" > "$work/out" || { cat "$work/out"; echo "no cycle is left, yet one was reported"; exit 1; }

"$tool" "$root/tiler"
