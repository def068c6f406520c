// The patch-set cache: the patch sets of a run kept in the user's cache
// folder, keyed by everything their generation reads, so that a repeated
// run skips the search and gives the same groups, console text and files.
#pragma once

#include "shared_patch_sets.h"
#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <string>
#include <vector>

// The key of the patch sets that `workspace` (fresh groups, before
// generation) gets from `tiles` and `edges` under `seed`: the seed, the
// scales, the output set, the tile and edge set and the rotation table,
// the program version and its executable's bytes, and the record format.
// Empty when the executable cannot be read: the cache is then not used.
std::string patch_set_key(unsigned seed, const TilingWorkspace& workspace,
                          const std::vector<SourceTile>& tiles,
                          const std::vector<BoundaryEdge>& edges);

// Fills `sets` from the cache; false (and `sets` untouched) when the entry
// is missing, damaged or made for another key.
bool load_patch_sets(const PatchSetCache& cache, SharedPatchSets& sets);

// Stores made patch sets; a failure only leaves the cache without them.
void store_patch_sets(const PatchSetCache& cache, const SharedPatchSets& sets);
