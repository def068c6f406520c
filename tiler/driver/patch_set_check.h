// The check of patch sets that come from outside the run (a cache entry):
// are they what the patch-set stage of this run could have left?
#pragma once

#include "io/run_output.h"
#include "shared_patch_sets.h"
#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <string>
#include <vector>

// What the patch sets of a run must fit.
struct PatchSetBounds {
    int scale_count = 0;                 // groups; group i has scale_sides[i] tiles a side
    int edge_count = 0;                  // edge ids 0 .. edge_count - 1
    std::vector<int> tile_ink;           // tile_ink[tile]: ink count; tile ids 0 .. size - 1
    OutputSet outputs = OutputSet::all;  // the files the stage writes
};

// The bounds of `workspace` (fresh groups, before generation) with `tiles`
// and `edges`, for a run that writes `outputs`.
PatchSetBounds patch_set_bounds(const TilingWorkspace& workspace, OutputSet outputs,
                                const std::vector<SourceTile>& tiles,
                                const std::vector<BoundaryEdge>& edges);

// Empty when `sets` has the form the patch-set stage leaves for such a run;
// else the first thing that does not, in words ("holds ..."). Checked: every
// id and index in range (tiles, edges, sequences, classes, record
// positions), the groups' sequence tables as enumeration makes them, counts
// that agree, every density finite and in [0, 1] (or -1 where no fill was
// found) and that of each class made by its tiles, no usage yet; the
// console text printable ASCII lines; every file one of the stage's own
// image names for the output set (no folder part), a PNG, each once.
std::string check_patch_sets(const SharedPatchSets& sets, const PatchSetBounds& bounds);
