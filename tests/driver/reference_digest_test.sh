#!/bin/sh
# Regression test: a fixed-seed run on the small picture leaves the same
# result folder (name, every text file and SVG byte for byte, every PNG
# pixel for pixel) and the same console text, apart from times, as the
# stored reference made by the code before output changes.
#   reference_digest_test.sh OMBRILA_BINARY RESULT_DIGEST_BINARY
# Regenerate the reference with scripts/make_reference_digest.sh BINARY.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
"$root/scripts/digest_run.sh" "$1" "$2" > "$actual"
if ! diff "$root/tests/data/reference_digest.txt" "$actual"; then
    echo "the run differs from tests/data/reference_digest.txt (lines above: < reference, > this run)"
    exit 1
fi
