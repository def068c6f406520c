/*
 * Flattens the workspace's nested cell grids into three row-major arrays of equal length.
 */
#include "results/report_cells.h"

#include "setup/run_parameters.h"

#include <algorithm>

ReportCells report_cells(const TilingWorkspace& workspace)
{
    ReportCells cells;
    // A negative size counts as empty; cast to unsigned it would become a huge count.
    cells.cols = std::max(workspace.grid_cols, 0);
    cells.rows = std::max(workspace.grid_rows, 0);
    const std::size_t count = static_cast<std::size_t>(cells.cols) * cells.rows;
    cells.tile.resize(count);
    cells.patch_side.resize(count);
    cells.target.resize(count);
    for (int r = 0; r < cells.rows; ++r)
        for (int c = 0; c < cells.cols; ++c) {
            const std::size_t at = static_cast<std::size_t>(r) * cells.cols + c;
            cells.tile[at] = workspace.cell_tile[r][c];
            const int s = workspace.patch_scale_at[r][c];
            // A scale outside the table of sides gives 0, like a cell that starts no patch.
            cells.patch_side[at] = s >= 0 && s < scale_count_max ? scale_sides[s] : 0;
            // The density grid may be smaller than the cell grid.
            const bool has_target = r < static_cast<int>(workspace.reference_density.size()) &&
                                    c < static_cast<int>(workspace.reference_density[r].size());
            cells.target[at] = has_target ? static_cast<float>(workspace.reference_density[r][c]) : 0.f;
        }
    return cells;
}
