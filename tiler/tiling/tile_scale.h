// One tiling pass for one scale, under the dynamic matching threshold.
#pragma once

#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <vector>

// Lays the patches of the group for side s = n + 1 on the empty aligned blocks.
void tile_scale(TilingWorkspace& workspace, int n, const std::vector<SourceTile>& tiles,
                const std::vector<BoundaryEdge>& edges);
