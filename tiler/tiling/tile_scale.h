// One tiling pass for one scale, under the dynamic matching threshold.
#pragma once

#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <vector>

// Lays the patches of the group of block side `side` (1..8) on the empty
// aligned blocks; the pass's counts go to the run's console.
void tile_scale(TilingWorkspace& workspace, int side, const std::vector<SourceTile>& tiles);

