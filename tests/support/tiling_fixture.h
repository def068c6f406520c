// Small hand-made tilings: synthetic tiles with chosen edge ids and ink,
// and a workspace of a few cells with every grid in its tiling start state.
#pragma once

#include "workspace/patch.h"
#include "setup/run_parameters.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

// A tile that carries only what the tiling reads: four edge ids and ink.
inline SourceTile synthetic_tile(int left, int top, int right, int bottom, double density)
{
    SourceTile tile;
    tile.sides[side_left].edge_id = left;
    tile.sides[side_top].edge_id = top;
    tile.sides[side_right].edge_id = right;
    tile.sides[side_bottom].edge_id = bottom;
    tile.ink = static_cast<int>(std::lround(density * tile_area));
    return tile;
}

// An m x m patch of the given tiles (row-major), placed at position `index`.
inline Patch make_patch(int m, const std::vector<int>& tiles, int index, int class_id = 0)
{
    Patch patch;
    patch.rows = patch.cols = m;
    for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b) patch.tile[a][b] = tiles[a * m + b];
    patch.index = index;
    patch.class_id = class_id;
    return patch;
}

// Folder that the workspaces of small_workspace write their files into;
// fixtures that check written files point it at a temporary folder.
inline std::string& test_result_folder()
{
    static std::string folder = "result/";
    return folder;
}

// A run record writing into test_result_folder(), its text on std::cout
// and std::cerr until a test points it elsewhere.
struct TestRecord : RunRecord {
    TestRecord()
    {
        result_folder = test_result_folder();
        result_num_path = test_result_folder() + "result_num.txt";
    }
};

// A workspace of rows x cols free cells at density `value`, with `scales`
// empty groups.
inline std::unique_ptr<TilingWorkspace> small_workspace(int rows, int cols, int scales,
                                                        double value = 0.5)
{
    auto workspace = std::make_unique<TilingWorkspace>();
    size_grids(*workspace, rows, cols);
    workspace->scale_count = scales;
    for (int i = 0; i < scales; ++i) workspace->patch_g.push_back(make_group(scale_sides[i]));
    workspace->density_map.assign(rows, std::vector<double>(cols, value));
    workspace->reference_density = workspace->density_map;
    workspace->cell_state.fill(-1);
    workspace->cell_tile.fill(-1);
    workspace->cell_patch.fill(-1);
    workspace->patch_scale_at.fill(-1);
    return workspace;
}

// Marks a cell covered by tile h (h = -1: blank, needing no tile).
inline void cover(TilingWorkspace& workspace, int row, int col, int h)
{
    workspace.cell_state[row][col] = 1;
    workspace.cell_tile[row][col] = h;
}

// Covers a rows x cols grid for drawing tests: tiles of every kind spread
// over a set of `tile_count` tiles, a last row repeating one tile, an empty
// cell (column 0 of the last row) and a tile index outside the set.
inline void cover_drawing_sample(TilingWorkspace& workspace, int rows, int cols, int tile_count)
{
    for (int r = 0; r < rows - 1; ++r)
        for (int c = 0; c < cols; ++c) cover(workspace, r, c, (r * cols + c) * 53 % 729);
    for (int c = 2; c < cols; ++c) cover(workspace, rows - 1, c, 100);
    cover(workspace, rows - 1, 1, tile_count);
}
