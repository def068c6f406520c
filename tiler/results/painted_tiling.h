// A copy of what the result painters read of one tiling, so that its
// images can be painted on the pool while the tiling goes on.
#pragma once

#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <memory>
#include <vector>

// `grids` holds the grid's size, the number of groups (not their patches),
// the cells' tiles and patch scales; nothing else of it is set.
struct PaintedTiling {
    TilingWorkspace grids;
    std::vector<SourceTile> tiles;
    std::vector<int> scales;  // the scale index of each cell (result_bands.h); may be empty
};

std::shared_ptr<const PaintedTiling> painted_tiling(const TilingWorkspace& workspace,
                                                    const std::vector<SourceTile>& tiles,
                                                    const std::vector<int>& scales = {});
