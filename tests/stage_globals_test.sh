#!/bin/sh
# No folder of tiler/ reads a process-wide run input: the settings, the
# picture path, the quarter turns and the random sequence (once the globals
# params, image_path, kind_rotation, tile_rotation and run_random) are made
# for each picture by the driver, which gives every stage what it reads as
# arguments. A small tree made here shows that a use is found, in a stage
# and in the driver, and that comments and include lines are not taken for
# one.
#   stage_globals_test.sh
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
globals='params|image_path|kind_rotation|tile_rotation|run_random'
stages='setup tiles workspace patches tiling results driver'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# uses TREE: every line of TREE's folders that names one of the
# globals, as FOLDER/FILE:LINE:TEXT, without comments and include lines.
uses() {
    for folder in $stages; do
        [ -d "$1/$folder" ] || continue
        find "$1/$folder" -type f \( -name '*.cpp' -o -name '*.h' \) | sort |
            while read -r file; do
                sed -e 's:/\*[^*]*\*/::g' -e 's://.*$::' -e 's:^[[:space:]]*#[[:space:]]*include.*$::' \
                    "$file" | grep -n -w -E "$globals" | sed "s|^|${file#"$1"/}:|" || true
            done
    done
}

tree=$work/tree
mkdir -p "$tree/tiling" "$tree/tiles"
printf '#include "tiles/tile_rotation.h"\n// reads no params\nint f(int /*params*/);\n' \
    > "$tree/tiles/turns.h"
printf 'double cap(const RunParameters& settings) { return settings.dynamic_mt; }\n' \
    > "$tree/tiling/pass.cpp"
found=$(uses "$tree")
[ -z "$found" ] || { echo "$found"; echo "a tree without uses: uses were reported"; exit 1; }

printf 'int draw() { return run_random.next() %% 3; } // one draw\n' >> "$tree/tiling/pass.cpp"
found=$(uses "$tree")
[ "$found" = "tiling/pass.cpp:2:int draw() { return run_random.next() % 3; } " ] ||
    { echo "$found"; echo "a use of run_random was not reported as such"; exit 1; }

mkdir -p "$tree/driver"
printf 'double cap() { return params.dynamic_mt; }\n' > "$tree/driver/run_picture.cpp"
found=$(uses "$tree" | grep '^driver/' || true)
[ "$found" = "driver/run_picture.cpp:1:double cap() { return params.dynamic_mt; }" ] ||
    { echo "$found"; echo "a use of params in the driver was not reported as such"; exit 1; }

found=$(uses "$root/tiler")
if [ -n "$found" ]; then
    echo "$found"
    echo "these lines read a process-wide run input; give the stage or the driver the value instead"
    exit 1
fi
