// Workspaces of a few cells for the regeneration, supplement, merge and
// per-scale driver tests, with every run-wide value those stages read reset.
#pragma once

#include "patches/patch.h"
#include "setup/run_parameters.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

inline std::unique_ptr<TilingWorkspace> regen_workspace(int rows, int cols, int scales,
                                                        double value = 0.5)
{
    auto workspace = std::make_unique<TilingWorkspace>();
    workspace->grid_rows = grid_rows = rows;
    workspace->grid_cols = grid_cols = cols;
    canvas_width = (cols + 10) * 75;
    canvas_height = (rows + 10) * 75;
    workspace->scale_count = scales;
    for (int i = 0; i < scales; ++i)
        workspace->patch_g.push_back(make_group(scale_sides[i]));
    workspace->density_map.assign(rows, std::vector<double>(cols, value));
    workspace->reference_density = workspace->density_map;
    for (int r = 0; r < grid_capacity; ++r) {
        workspace->cell_state[r].fill(-1);
        workspace->cell_tile[r].fill(-1);
        workspace->cell_patch[r].fill(-1);
        workspace->patch_scale_at[r].fill(-1);
        workspace->onetile[r].fill(0);
    }
    params = RunParameters{};
    start_tolerance = params.dynamic_mt;
    first_gathering = 0;
    for (int& count : threshold_adjust_counts)
        count = 0;
    return workspace;
}

// Writes a row-major s x s block of target densities with its top-left
// cell at (top, left).
inline void set_block(TilingWorkspace& workspace, int top, int left, int s,
                      const std::vector<double>& values)
{
    for (int y = 0; y < s; ++y)
        for (int x = 0; x < s; ++x)
            workspace.density_map[top + y][left + x] = values[y * s + x];
}

// A tile with only what the tiling reads: four edge ids and its ink.
inline SourceTile edge_tile(int left, int top, int right, int bottom, double density)
{
    SourceTile tile;
    tile.sides[side_left].edge_id = left;
    tile.sides[side_top].edge_id = top;
    tile.sides[side_right].edge_id = right;
    tile.sides[side_bottom].edge_id = bottom;
    tile.ink = static_cast<int>(std::lround(density * tile_area));
    return tile;
}

// An m x m patch of one repeated tile.
inline Patch uniform_patch(int m, int tile, int index, int class_id)
{
    Patch patch;
    patch.rows = patch.cols = m;
    for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b)
            patch.tile[a][b] = tile;
    patch.index = index;
    patch.class_id = class_id;
    return patch;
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
