#!/bin/sh
# Installs what is missing, builds, and tiles the shipped sample picture
# (samples/astronaut_100.png, with para.txt of the repository root). Prints a
# few lines, and last the report to open.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
mkdir -p build
echo "Building (the compiler's output goes to build/build.log) ..."
if ! scripts/build.sh > build/build.log 2>&1; then
    # The compiler's errors, or else the end of the log.
    if grep -qE ': (fatal )?error' build/build.log; then
        grep -E ': (fatal )?error' build/build.log | head -n 20
    else
        tail -n 30 build/build.log
    fi
    echo "The build failed; build/build.log has the whole output." >&2
    exit 1
fi
# The folder comes from the run's own record: the console's lines are the
# program's to word, and a file of a new name is never refused.
record_dir=$(mktemp -d)
trap 'rm -rf "$record_dir"' EXIT
status=0
build/bin/Ombrila --summary "$record_dir/run.json" samples/astronaut_100.png < /dev/null || status=$?
folder=$(sed -n 's/^ *"folder": "\(.*\)",\{0,1\}$/\1/p' "$record_dir/run.json" 2>/dev/null | head -n 1)
if [ "$status" -ne 0 ] || [ -z "$folder" ]; then
    echo "The run did not finish (status $status); the lines above say why." >&2
    [ "$status" -ne 0 ] || status=1
    exit "$status"
fi
folder="$PWD/${folder%/}"
echo "Result folder: $folder"
if [ -f "$folder/report.html" ]; then
    echo "open $folder/report.html"
else
    echo "open $folder/preview.png"
fi
