// The patch-set cache: the patch sets of a run kept in the user's cache
// folder, keyed by everything their generation reads, so that a repeated
// run skips the search and gives the same groups, console text and files.
#pragma once

#include "patch_set_check.h"
#include "shared_patch_sets.h"
#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <map>
#include <ostream>
#include <string>
#include <vector>

// The key of the patch sets that `workspace` (fresh groups, before
// generation) gets from `tiles`, `edges` and their `quarter_turns` under
// `seed` in a run that writes `outputs`: the seed, the scales, the output
// set, the tile and edge set and the rotation table, the program version
// and its executable's bytes, and the record format.
// Empty when the executable cannot be read: the cache is then not used.
std::string patch_set_key(unsigned seed, const TilingWorkspace& workspace, OutputSet outputs,
                          const std::vector<SourceTile>& tiles,
                          const std::vector<BoundaryEdge>& edges,
                          const std::map<int, int>& quarter_turns);

// Fills `sets` from the cache; false (and `sets` untouched) when there is
// no entry or it is not used. An entry is read as any outside input is
// (io/cache_folder.h) and used only when its record is whole, made for the
// key and passes check_patch_sets against `bounds`. A found entry that is
// not used, and a cache folder that is not private to the user, are named
// with the cause in one warning line on `warnings`.
bool load_patch_sets(const PatchSetCache& cache, const PatchSetBounds& bounds,
                     SharedPatchSets& sets, std::ostream& warnings);

// Stores made patch sets; a failure only leaves the cache without them.
void store_patch_sets(const PatchSetCache& cache, const SharedPatchSets& sets);
