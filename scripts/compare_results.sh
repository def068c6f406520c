#!/bin/sh
# Compares two result folders file by file: text files and SVGs byte for
# byte, PNG images by their decoded pixels (the encoding may differ).
# result_num.txt is compared without its "times:" line, console.txt without
# its timing lines (ending " s ") and summary.json without its "seconds"
# and "bytes" lines, report.html without its rows of times and sizes: they
# hold run times, and the sizes of files whose own comparison leaves the
# times out. Prints one line per difference; exit status 0 when both folders hold
# the same files with the same contents, 1 otherwise, 2 on bad arguments.
# Needs build/bin/png_equal (scripts/build.sh), or PNG_EQUAL=path.
set -u
if [ $# -ne 2 ] || [ ! -d "$1" ] || [ ! -d "$2" ]; then
    echo "usage: scripts/compare_results.sh RESULT_FOLDER_A RESULT_FOLDER_B" >&2
    exit 2
fi
png_equal=${PNG_EQUAL:-$(dirname "$0")/../build/bin/png_equal}
# The final images of a 500 x 500 run (38250^2 pixels) are above OpenCV's
# default decoding limit of 2^30 pixels.
export OPENCV_IO_MAX_IMAGE_PIXELS=${OPENCV_IO_MAX_IMAGE_PIXELS:-4294967296}
if [ ! -x "$png_equal" ]; then
    echo "compare_results.sh: $png_equal is missing; run scripts/build.sh" >&2
    exit 2
fi
a=$1
b=$2
list() { (cd "$1" && find . -type f | sort); }
status=0
differ() { echo "$*"; status=1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
list "$a" > "$tmp/a"
list "$b" > "$tmp/b"
comm -23 "$tmp/a" "$tmp/b" | while read -r f; do echo "only in $a: $f"; done
comm -13 "$tmp/a" "$tmp/b" | while read -r f; do echo "only in $b: $f"; done
cmp -s "$tmp/a" "$tmp/b" || status=1

comm -12 "$tmp/a" "$tmp/b" > "$tmp/both"
while read -r f; do
    case "$f" in
    *.png)
        out=$("$png_equal" "$a/$f" "$b/$f") || differ "$f: $out"
        ;;
    */result_num.txt|result_num.txt)
        grep -v '^times: ' "$a/$f" > "$tmp/ra"
        grep -v '^times: ' "$b/$f" > "$tmp/rb"
        cmp -s "$tmp/ra" "$tmp/rb" || differ "$f: differs (times line left out)"
        ;;
    */console.txt|console.txt)
        grep -v ' s $' "$a/$f" > "$tmp/ra"
        grep -v ' s $' "$b/$f" > "$tmp/rb"
        cmp -s "$tmp/ra" "$tmp/rb" || differ "$f: differs (timing lines left out)"
        ;;
    */report.html|report.html)
        grep -v 'class="varies"' "$a/$f" > "$tmp/ra"
        grep -v 'class="varies"' "$b/$f" > "$tmp/rb"
        cmp -s "$tmp/ra" "$tmp/rb" || differ "$f: differs (times and sizes left out)"
        ;;
    */summary.json|summary.json)
        grep -v -E '"(seconds|bytes)": ' "$a/$f" > "$tmp/ra"
        grep -v -E '"(seconds|bytes)": ' "$b/$f" > "$tmp/rb"
        cmp -s "$tmp/ra" "$tmp/rb" || differ "$f: differs (times left out)"
        ;;
    *)
        cmp -s "$a/$f" "$b/$f" || differ "$f: differs"
        ;;
    esac
done < "$tmp/both"
exit $status
