#!/bin/sh
# An installed Ombrila is complete and works from where it was installed:
# both programs and their lowercase commands, the gzipped man pages, the
# copyright and changelog; it runs a small picture to a complete result, reads
# a JPEG through the installed codecs module and starts the Selvane beside it.
#   install_test.sh BUILD_DIR              `cmake --install` into a staging folder
#   install_test.sh BUILD_DIR PACKAGE.deb  the package's files, extracted
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
if [ $# -ge 2 ]; then
    dpkg-deb -x "$2" "$stage"
else
    cmake --install "$build" --prefix "$stage/usr" > /dev/null
fi
usr=$stage/usr
for f in bin/Ombrila bin/Selvane bin/ombrila bin/selvane lib/ombrila/ombrila_codecs.so \
         share/man/man1/Ombrila.1.gz share/man/man1/Selvane.1.gz \
         share/man/man1/ombrila.1.gz share/man/man1/selvane.1.gz \
         share/doc/ombrila/copyright share/doc/ombrila/changelog.gz; do
    [ -e "$usr/$f" ] || { echo "not installed: $f"; exit 1; }
done
# The lowercase names are links to the programs, not copies that could drift.
for name in Ombrila Selvane; do
    lower=$(echo "$name" | tr '[:upper:]' '[:lower:]')
    [ "$(readlink "$usr/bin/$lower")" = "$name" ] ||
        { echo "bin/$lower is not a link to $name"; exit 1; }
    [ "$(readlink "$usr/share/man/man1/$lower.1.gz")" = "$name.1.gz" ] ||
        { echo "$lower.1.gz is not a link to $name.1.gz"; exit 1; }
done
gzip -t "$usr/share/man/man1/Ombrila.1.gz" "$usr/share/doc/ombrila/changelog.gz" ||
    { echo "a gzipped file is damaged"; exit 1; }
if command -v man > /dev/null 2>&1; then
    man -l "$usr/share/man/man1/ombrila.1.gz" 2>&1 | grep -q 'render  *grey-level' ||
        { echo "the man page does not render through ombrila.1.gz"; exit 1; }
fi
"$usr/bin/Ombrila" --version | grep -q '^Ombrila ' || { echo "no version"; exit 1; }
"$usr/bin/ombrila" --help | grep -q '^Usage: ' || { echo "ombrila --help prints no usage"; exit 1; }
mkdir "$stage/work"
cp "$root/tests/data/astronaut_32.png" "$stage/work/"
(cd "$stage/work" &&
    LD_DEBUG=files LD_DEBUG_OUTPUT="$stage/png" "$usr/bin/Ombrila" --seed 3 --set scale_nums=1 --set iter_num=0 --outputs essential \
        --quiet astronaut_32.png < /dev/null > out.txt 2> err.txt) ||
    { cat "$stage/work/err.txt"; echo "the installed Ombrila failed"; exit 1; }
set -- "$stage"/work/result/astronaut_32_*
[ $# -eq 1 ] && [ -f "$1/tiling_result_black_with_init_1.png" ] ||
    { ls -R "$stage/work"; echo "no complete result folder"; exit 1; }
case "$1" in *_unfinished) echo "the result was left unfinished"; exit 1 ;; esac
# A PNG picture is read without OpenCV's codecs.
grep -q "libopencv_core" "$stage"/png.* || { echo "no loader log of the PNG run"; exit 1; }
! grep -q "imgcodecs" "$stage"/png.* || { echo "a PNG run loaded OpenCV's codecs"; exit 1; }
# The installed module, not the build's, reads a JPEG, also when the program
# is started by its lowercase name.
cp "$root/tests/data/astronaut_32.jpg" "$stage/work/"
(cd "$stage/work" &&
    LD_DEBUG=files LD_DEBUG_OUTPUT="$stage/loaded" "$usr/bin/ombrila" --seed 3 --set scale_nums=1 --set iter_num=0 --outputs essential \
        --quiet astronaut_32.jpg < /dev/null > out.txt 2> err.txt) ||
    { cat "$stage/work/err.txt"; echo "the installed Ombrila failed on a JPEG"; exit 1; }
grep -q "file=$usr/bin/../lib/ombrila/ombrila_codecs.so" "$stage"/loaded.* ||
    { echo "the installed codecs module was not loaded"; exit 1; }
set -- "$stage"/work/result/astronaut_32_*
[ $# -eq 2 ] || { ls -R "$stage/work"; echo "no result folder for the JPEG"; exit 1; }
# Box selection starts the Selvane beside Ombrila, ahead of one on PATH. The
# display named does not exist, so the real Selvane ends abnormally; the decoy
# on PATH would leave a mark.
mkdir "$stage/decoy" "$stage/select"
printf '#!/bin/sh\ntouch "%s/decoy_ran"\n' "$stage" > "$stage/decoy/Selvane"
chmod +x "$stage/decoy/Selvane"
cp "$root/tests/data/astronaut_32.png" "$stage/select/"
(cd "$stage/select" && ulimit -c 0 &&
    env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:invalid PATH="$stage/decoy:$PATH" \
        "$usr/bin/ombrila" --seed 3 --set scale_nums=1 --set iter_num=0 --set box_flags=true \
        --outputs essential --quiet astronaut_32.png < /dev/null > out.txt 2> err.txt) ||
    { cat "$stage/select/err.txt"; echo "the installed Ombrila failed with box selection"; exit 1; }
[ ! -e "$stage/decoy_ran" ] || { echo "Selvane was taken from PATH, not from beside Ombrila"; exit 1; }
grep -q '^Selvane ended abnormally' "$stage/select/err.txt" ||
    { cat "$stage/select/err.txt"; echo "the installed Selvane was not started"; exit 1; }
