#!/bin/sh
# Regenerates tests/data/reference_digest.txt, the stored result of the
# regression test (tests/driver/reference_digest_test.sh), with the given
# Ombrila binary; run it with the binary of the code whose results are the
# reference, after a change that is meant to change the results:
#   scripts/make_reference_digest.sh build/bin/Ombrila
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 1 ] || { echo "usage: scripts/make_reference_digest.sh OMBRILA_BINARY" >&2; exit 2; }
"$root/scripts/digest_run.sh" "$1" "$root/build/bin/result_digest" > "$root/tests/data/reference_digest.txt.new"
mv "$root/tests/data/reference_digest.txt.new" "$root/tests/data/reference_digest.txt"
echo "wrote tests/data/reference_digest.txt"
