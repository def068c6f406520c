#!/bin/sh
# A batch's reports and index opened in headless Chromium, as a person would
# open them: every image and tile shown loads, nothing reaches for the
# network, the console has no errors, the first view of each zoomable
# mosaic is drawn and zooming in shows the cells' own tiles; a report made
# without the viewer library shows its images. No display or terminal.
#   report_browser_test.sh OMBRILA_BINARY
set -eu
binary=$1
here=$(cd "$(dirname "$0")" && pwd)
data=$here/../data
chromium=$(command -v chromium) ||
    { echo "chromium is not installed (scripts/setup.sh installs it)"; exit 1; }
[ -f /usr/share/javascript/leaflet/leaflet.js ] ||
    { echo "libjs-leaflet is not installed (scripts/setup.sh installs it)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$data/horse_80x66.png" "$data/astronaut_32.png" .
printf 'not a picture\n' > broken.png

status=0
OMBRILA_CACHE=off timeout 120 "$binary" -q -s 7 --set iter_num=1 --no-sync -o mosaics \
    horse_80x66.png astronaut_32.png broken.png > out.txt 2> err.txt || status=$?
[ "$status" -eq 1 ] || { cat err.txt; echo "the batch ended with $status, not 1 (one broken picture)"; exit 1; }

check() {
    timeout 50 python3 "$here/report_browser.py" "$chromium" "$@" || { echo "FAILED: $*"; exit 1; }
}
reports=0
for page in mosaics/*/report.html; do
    check "$page" report
    reports=$((reports + 1))
done
[ "$reports" -eq 2 ] || { echo "$reports reports, not 2"; exit 1; }
check mosaics/index.html index --cards 3

OMBRILA_LEAFLET_DIR=$work/none OMBRILA_CACHE=off timeout 120 "$binary" -q -s 7 --set iter_num=1 \
    --no-sync -o plain astronaut_32.png > out.txt 2> err.txt
grep -q "needs Leaflet" err.txt || { cat err.txt; echo "no warning without the viewer"; exit 1; }
check plain/*/report.html page
echo "browser checks passed"
