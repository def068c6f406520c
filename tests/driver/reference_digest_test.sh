#!/bin/sh
# Regression test: a fixed-seed run on the small picture leaves the same
# result folder (name, every text file and SVG byte for byte, every PNG
# pixel for pixel) and the same console text, apart from times, as the
# stored reference made by the code before output changes; twice, the second
# run with its patch sets from the cache the first one filled.
#   reference_digest_test.sh OMBRILA_BINARY RESULT_DIGEST_BINARY
# Regenerate the reference with scripts/make_reference_digest.sh BINARY.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
actual=$(mktemp)
cache=$(mktemp -d)
trap 'rm -rf "$actual" "$cache"' EXIT
unset OMBRILA_CACHE
export OMBRILA_CACHE_DIR="$cache"
stored=
for run in cold warm; do
    "$root/scripts/digest_run.sh" "$1" "$2" > "$actual"
    if ! diff "$root/tests/data/reference_digest.txt" "$actual"; then
        echo "the $run run differs from tests/data/reference_digest.txt (lines above: < reference, > this run)"
        exit 1
    fi
    set -- "$1" "$2" "$cache"/*.entry
    if [ $# -ne 3 ] || [ ! -f "$3" ]; then
        echo "the $run run left no single patch-set cache entry"
        exit 1
    fi
    # Served from the cache, the entry is not stored again (a new file).
    if [ -n "$stored" ] && [ "$(stat -c %i "$3")" != "$stored" ]; then
        echo "the warm run made its patch sets again instead of reading them from the cache"
        exit 1
    fi
    stored=$(stat -c %i "$3")
    set -- "$1" "$2"
done
