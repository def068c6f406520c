#include "results/painted_tiling.h"

#include <algorithm>
#include <utility>

std::shared_ptr<const PaintedTiling> painted_tiling(const TilingWorkspace& workspace,
                                                    SharedTiles tiles,
                                                    const std::vector<int>& scales)
{
    // Default-initialised, so the 500 x 500 cell arrays are not filled: only
    // the rows of the grid are written (those of the other grids as zero),
    // and a copy of a small grid touches a small part of its 5 MB. Up to a
    // few dozen copies wait in the queue at once.
    std::shared_ptr<PaintedTiling> copy(new PaintedTiling);
    TilingWorkspace& grids = copy->grids;
    grids.patch_g.resize(workspace.patch_g.size());
    grids.scale_count = workspace.scale_count;
    grids.grid_rows = workspace.grid_rows;
    grids.grid_cols = workspace.grid_cols;
    const int rows = std::clamp(workspace.grid_rows, 0, grid_capacity);
    for (int r = 0; r < rows; ++r) {
        grids.cell_tile[r] = workspace.cell_tile[r];
        grids.patch_scale_at[r] = workspace.patch_scale_at[r];
        grids.cell_state[r].fill(0);
        grids.cell_patch[r].fill(0);
        grids.onetile[r].fill(0);
    }
    copy->tiles = std::move(tiles);
    copy->scales = scales;
    return copy;
}
