#include "results/painted_tiling.h"

#include <utility>

std::shared_ptr<const PaintedTiling> painted_tiling(const TilingWorkspace& workspace,
                                                    SharedTiles tiles,
                                                    const std::vector<int>& scales)
{
    auto copy = std::make_shared<PaintedTiling>();
    TilingWorkspace& grids = copy->grids;
    grids.patch_g.resize(workspace.patch_g.size());
    grids.scale_count = workspace.scale_count;
    grids.grid_rows = workspace.grid_rows;
    grids.grid_cols = workspace.grid_cols;
    grids.cell_tile = workspace.cell_tile;
    grids.patch_scale_at = workspace.patch_scale_at;
    copy->tiles = std::move(tiles);
    copy->scales = scales;
    return copy;
}

std::shared_ptr<const PaintedTiling> painted_tiling(const TilingWorkspace& workspace,
                                                    const std::vector<SourceTile>& tiles,
                                                    const std::vector<int>& scales)
{
    return painted_tiling(workspace, std::make_shared<const std::vector<SourceTile>>(tiles), scales);
}
