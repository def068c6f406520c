#!/bin/sh
# The stages below the driver (tiler/tiles, workspace, patches, tiling and
# results) read none of the run's process-wide inputs: params, image_path,
# kind_rotation, tile_rotation and run_random are the driver's, which gives
# every stage what it reads as arguments. The driver's files at tiler/'s
# root are not looked at. A small tree made here shows that a use is found
# and that comments and include lines are not taken for one.
#   stage_globals_test.sh
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
globals='params|image_path|kind_rotation|tile_rotation|run_random'
stages='tiles workspace patches tiling results'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# uses TREE: every line of TREE's stage folders that names one of the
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
printf 'double cap() { return params.dynamic_mt; }\n' > "$tree/run_picture.cpp"
found=$(uses "$tree")
[ -z "$found" ] || { echo "$found"; echo "a tree without uses: uses were reported"; exit 1; }

printf 'int draw() { return run_random.next() %% 3; } // one draw\n' >> "$tree/tiling/pass.cpp"
found=$(uses "$tree")
[ "$found" = "tiling/pass.cpp:2:int draw() { return run_random.next() % 3; } " ] ||
    { echo "$found"; echo "a use of run_random was not reported as such"; exit 1; }

found=$(uses "$root/tiler")
if [ -n "$found" ]; then
    echo "$found"
    echo "these stage lines read a process-wide run input; give the stage the value instead"
    exit 1
fi
