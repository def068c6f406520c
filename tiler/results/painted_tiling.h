// A copy of what the result painters read of one tiling, so that its
// images can be painted on the pool while the tiling goes on.
#pragma once

#include "results/result_bands.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <memory>
#include <vector>

// The source tiles as the queued jobs read them: one immutable set shared
// by every job made while the tiles stay the same.
using SharedTiles = std::shared_ptr<const std::vector<SourceTile>>;

// `grids` holds the grid's size, the number of groups (not their patches),
// the cells' tiles and patch scales; nothing else of it is set (its other
// grids are empty).
struct PaintedTiling {
    TilingWorkspace grids;
    SharedTiles tiles;        // never null
    std::vector<int> scales;  // the scale index of each cell (result_bands.h); may be empty
    // The tile stamps of `grids`, made once for all images painted from it.
    mutable SharedTileStamps stamps;
};

// A copy of the workspace's grids with `tiles` shared, not copied.
std::shared_ptr<const PaintedTiling> painted_tiling(const TilingWorkspace& workspace,
                                                    SharedTiles tiles,
                                                    const std::vector<int>& scales = {});

