// Per-scale tiling and regeneration driver.
#pragma once

#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <vector>

// Tiles scale number P, then runs up to iter_num regeneration iterations,
// writing the progress image and the rendering after each.
void tile_and_regenerate(TilingWorkspace& workspace, std::vector<SourceTile> tiles,
                         std::vector<BoundaryEdge> edges, int P);
