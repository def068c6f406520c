// Filling every remaining empty cell with a single tile.
#pragma once

#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <vector>

void fill_single_tiles(TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                       const std::vector<BoundaryEdge>& edges);
