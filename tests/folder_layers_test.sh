#!/bin/sh
# The folders of tiler/ keep their layers, io < setup < tiles < workspace <
# patches < tiling < results < driver (the files at tiler/'s root are the
# driver's too), and each folder's library links the libraries of exactly
# the folders it includes. Small trees made here show that folder_layers
# finds an upward include, a cycle within a rank, an unranked folder and
# links that differ from the includes.
#   folder_layers_test.sh FOLDER_LAYERS_BINARY
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
layers="io tiling results driver,."

# fails EXPECTED_LINE CAPTION: the tool rejects the tree and prints the line.
fails() {
    if "$tool" "$tree" $layers > "$work/out"; then
        echo "$2: the tree was taken for a layered one"; exit 1
    fi
    grep -q -x -F "$1" "$work/out" || { cat "$work/out"; echo "$2: no line '$1'"; exit 1; }
}
passes() {
    "$tool" "$tree" $layers > "$work/out" || { cat "$work/out"; echo "$1: a fault was reported"; exit 1; }
}

mkdir -p "$tree/io" "$tree/tiling" "$tree/results" "$tree/driver"
: > "$tree/io/file.h"
printf '#include "io/file.h"\n#include <vector>\n' > "$tree/tiling/pass.h"
printf '#include "tiling/pass.h"\n#include "io/file.h"\n' > "$tree/results/render.h"
printf '#include "results/render.h"\n' > "$tree/driver/run.h"
printf '#include "driver/run.h"\n' > "$tree/main.cpp"
passes "a layered tree"

printf '#include "io/file.h"\n#include "results/render.h"\n' > "$tree/tiling/pass.h"
fails "upward include: tiling/pass.h includes results/render.h (tiling is below results)" \
      "tiling including results"
printf '#include "io/file.h"\n' > "$tree/tiling/pass.h"

printf '#include "results/render.h"\n#include "../main.h"\n' > "$tree/driver/run.h"
: > "$tree/main.h"
fails "cycle: . -> driver -> ." "the root and driver/ including each other"
printf '#include "results/render.h"\n' > "$tree/driver/run.h"

mkdir -p "$tree/extra"; : > "$tree/extra/thing.cpp"
fails "folder extra is in no layer" "a folder left out of the layers"
rm -r "$tree/extra"
passes "the layered tree again"

printf 'add_library(lib_io STATIC file.cpp)\nadd_library(codecs MODULE codecs.cpp)\n' \
    > "$tree/io/CMakeLists.txt"
printf 'add_library(lib_tiling STATIC pass.cpp)\n' > "$tree/tiling/CMakeLists.txt"
printf 'add_library(lib_results STATIC render.cpp)\ntarget_link_libraries(lib_results PUBLIC lib_tiling # the tiling\n  lib_io)\n' \
    > "$tree/results/CMakeLists.txt"
fails "links: lib_tiling does not link lib_io, whose headers tiling includes" \
      "tiling including io without linking it"
printf 'add_library(lib_tiling STATIC pass.cpp)\ntarget_link_libraries(lib_tiling PRIVATE lib_io codecs lib_results)\n' \
    > "$tree/tiling/CMakeLists.txt"
fails "links: lib_tiling links lib_results, of which tiling includes nothing" \
      "tiling linking results without including it"
printf 'add_library(lib_tiling STATIC pass.cpp)\ntarget_link_libraries(lib_tiling PRIVATE lib_io codecs)\n' \
    > "$tree/tiling/CMakeLists.txt"
passes "links matching the includes"

"$tool" "$root/tiler" io setup tiles workspace patches tiling results driver,.
