#!/bin/sh
# `cmake --install` into a staging folder gives both programs and their man
# pages, and the installed Ombrila runs a small picture to a complete result;
# a JPEG picture is read through the installed codecs module.
#   install_test.sh BUILD_DIR
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/usr" > /dev/null
for f in bin/Ombrila bin/Selvane lib/ombrila/ombrila_codecs.so share/man/man1/Ombrila.1 share/man/man1/Selvane.1; do
    [ -e "$stage/usr/$f" ] || { echo "not installed: $f"; exit 1; }
done
if command -v man > /dev/null 2>&1; then
    man -l "$stage/usr/share/man/man1/Ombrila.1" 2>&1 | grep -q 'render  *grey-level' ||
        { echo "the man page does not render"; exit 1; }
fi
"$stage/usr/bin/Ombrila" --version | grep -q '^Ombrila ' || { echo "no version"; exit 1; }
mkdir "$stage/work"
cp "$root/tests/data/astronaut_32.png" "$stage/work/"
(cd "$stage/work" &&
    LD_DEBUG=files LD_DEBUG_OUTPUT="$stage/png" "$stage/usr/bin/Ombrila" --seed 3 --set scale_nums=1 --set iter_num=0 --outputs essential \
        --quiet astronaut_32.png < /dev/null > out.txt 2> err.txt) ||
    { cat "$stage/work/err.txt"; echo "the installed Ombrila failed"; exit 1; }
set -- "$stage"/work/result/astronaut_32_*
[ $# -eq 1 ] && [ -f "$1/tiling_result_black_with_init_1.png" ] ||
    { ls -R "$stage/work"; echo "no complete result folder"; exit 1; }
case "$1" in *_unfinished) echo "the result was left unfinished"; exit 1 ;; esac
# A PNG picture is read without OpenCV's codecs.
grep -q "libopencv_core" "$stage"/png.* || { echo "no loader log of the PNG run"; exit 1; }
! grep -q "imgcodecs" "$stage"/png.* || { echo "a PNG run loaded OpenCV's codecs"; exit 1; }
# The installed module, not the build's, reads a JPEG.
cp "$root/tests/data/astronaut_32.jpg" "$stage/work/"
(cd "$stage/work" &&
    LD_DEBUG=files LD_DEBUG_OUTPUT="$stage/loaded" "$stage/usr/bin/Ombrila" --seed 3 --set scale_nums=1 --set iter_num=0 --outputs essential \
        --quiet astronaut_32.jpg < /dev/null > out.txt 2> err.txt) ||
    { cat "$stage/work/err.txt"; echo "the installed Ombrila failed on a JPEG"; exit 1; }
grep -q "file=$stage/usr/bin/../lib/ombrila/ombrila_codecs.so" "$stage"/loaded.* ||
    { echo "the installed codecs module was not loaded"; exit 1; }
set -- "$stage"/work/result/astronaut_32_*
[ $# -eq 2 ] || { ls -R "$stage/work"; echo "no result folder for the JPEG"; exit 1; }
