/*
 * Takes a snapshot of a tiling's grids and scales and joins the ownership of its tiles, so
 * painting does not depend on the workspace afterwards.
 */
#include "results/painted_tiling.h"

#include <utility>

std::shared_ptr<const PaintedTiling> painted_tiling(const TilingWorkspace& workspace,
                                                    SharedTiles tiles,
                                                    const std::vector<int>& scales)
{
    // Only what the painters read is copied: the other grids stay empty.
    std::shared_ptr<PaintedTiling> copy(new PaintedTiling);
    TilingWorkspace& grids = copy->grids;
    // Carries over the length alone: 12 groups give 12 default elements, enough for reading the
    // group count.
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
