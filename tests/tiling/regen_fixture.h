// Workspaces of a few cells for the regeneration, supplement, merge and
// per-scale driver tests.
#pragma once

#include "../support/tiling_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

// A small workspace as for the tiling pass.
inline std::unique_ptr<TilingWorkspace> regen_workspace(int rows, int cols, int scales,
                                                        double value = 0.5)
{
    return small_workspace(rows, cols, scales, value);
}

// The run record of the tiling pass: the supplement's starting tolerance,
// and the first gathering already done (no analysis images).
struct RegenRecord : TestRecord {
    RegenRecord()
    {
        start_tolerance = RunParameters().dynamic_mt;
        first_gathering = 0;
    }
};

// Writes a row-major s x s block of target densities with its top-left
// cell at (top, left).
inline void set_block(TilingWorkspace& workspace, int top, int left, int s,
                      const std::vector<double>& values)
{
    for (int y = 0; y < s; ++y)
        for (int x = 0; x < s; ++x)
            workspace.density_map[top + y][left + x] = values[y * s + x];
}

// An m x m patch of one repeated tile.
inline Patch uniform_patch(int m, int tile, int index, int class_id)
{
    return make_patch(m, std::vector<int>(m * m, tile), index, class_id);
}

// Every pair of neighbouring covered cells with tiles carries equal edge
// ids on the shared side. Returns the first offending cell as text.
inline std::string first_edge_mismatch(const TilingWorkspace& workspace,
                                       const std::vector<SourceTile>& tiles)
{
    for (int r = 0; r < workspace.grid_rows; ++r)
        for (int c = 0; c < workspace.grid_cols; ++c) {
            int h = workspace.cell_tile[r][c];
            if (workspace.cell_state[r][c] == -1 || h < 0)
                continue;
            if (c + 1 < workspace.grid_cols && workspace.cell_state[r][c + 1] != -1 &&
                workspace.cell_tile[r][c + 1] >= 0 &&
                tiles[h].sides[side_right].edge_id !=
                    tiles[workspace.cell_tile[r][c + 1]].sides[side_left].edge_id)
                return "right of (" + std::to_string(r) + "," + std::to_string(c) + ")";
            if (r + 1 < workspace.grid_rows && workspace.cell_state[r + 1][c] != -1 &&
                workspace.cell_tile[r + 1][c] >= 0 &&
                tiles[h].sides[side_bottom].edge_id !=
                    tiles[workspace.cell_tile[r + 1][c]].sides[side_top].edge_id)
                return "below (" + std::to_string(r) + "," + std::to_string(c) + ")";
        }
    return "";
}
