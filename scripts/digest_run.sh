#!/bin/sh
# Runs OMBRILA_BINARY once on the small regression picture with fixed
# settings in a fresh temporary folder and prints the digest manifest of its
# result folder (tools/result_digest.cpp), then the console text with its
# timing lines left out. The patch-set cache is the caller's OMBRILA_CACHE_DIR,
# else one in the temporary folder (never the user's).
#   scripts/digest_run.sh OMBRILA_BINARY [RESULT_DIGEST_BINARY]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
digest=${2:-$root/build/bin/result_digest}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export OMBRILA_CACHE_DIR="${OMBRILA_CACHE_DIR:-$work/cache}"
cp "$root/tests/data/astronaut_32.png" "$work/"
printf 'data_path ./\nImage_name astronaut_32.png\nscale_nums 2\niter_num 1\nrandom_seed 7\n' \
    > "$work/para.txt"
(cd "$work" && "$binary" < /dev/null > console.txt 2>&1)
set -- "$work"/result/*
[ $# -eq 1 ] && [ -d "$1" ] || { echo "digest_run.sh: no single result folder" >&2; exit 1; }
"$digest" "$1"
echo "console"
grep -v -E ' s $' "$work/console.txt"
