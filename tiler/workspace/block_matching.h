// Measures and helpers shared by the tiling passes.
//
// Blocks: for side s the grid is cut into aligned s x s blocks named by
// their anchor, the bottom-right cell (row i, column j), covering rows
// i-s+1..i and columns j-s+1..j; anchors run i = s-1, 2s-1, ... < grid_rows
// (columns likewise), so partial blocks at the edges are never considered.
#pragma once

#include "workspace/patch.h"
#include "tiles/tile_facts.h"
#include "workspace/tiling_workspace.h"

#include <vector>

// Side of a row-major square list: the integer square root of its length.
int block_side(std::size_t length);

// w0 * max |t-d| + w1 * mean |t-d| + w2 * mean | |grad t| - |grad d| |
// over a row-major D x D block (D = integer square root of the length).
double match_error(const std::vector<double>& t, const std::vector<double>& d, double w0,
                   double w1, double w2);

// Mean Sobel gradient magnitude of a row-major D x D list, edges replicated.
double region_gradient(const std::vector<double>& t);

// Adds weight * error to every cell of the side x side block anchored at
// (row, col), clamping to [0, 0.99]; nothing when the anchor is off the grid.
void diffuse_block_error(TilingWorkspace& workspace, int row, int col, int side, double weight,
                         double error);

// Fraction of grid cells whose cell_state is not -1.
double tiled_ratio(const TilingWorkspace& workspace);

// Edge id of side `which` of the tile in cell (y, x) of `state` and `tiles`
// (the real or a trial grid), or -1 when the cell imposes nothing: outside
// the grid, free, or holding a tile outside the set.
inline int neighbour_edge(const TilingWorkspace& workspace, const CellGrid<int>& state,
                          const CellGrid<int>& tiles, const TileFacts& facts, int y, int x,
                          int which)
{
    if (y < 0 || x < 0 || y >= workspace.grid_rows || x >= workspace.grid_cols) return -1;
    if (state[y][x] == -1) return -1;
    const int h = tiles[y][x];
    if (h < 0 || h >= static_cast<int>(facts.edges.size())) return -1;
    return facts.edges[h][which];
}

// True when every tile of `patch` on the border of the block anchored at
// (row, col) (side x side cells) agrees with the covered neighbours outside
// the block, read from `state` and `tiles` (the real or a trial grid).
bool patch_sides_match(const TilingWorkspace& workspace, const CellGrid<int>& state,
                       const CellGrid<int>& tiles, const TileFacts& facts, const Patch& patch,
                       int row, int col, int side);

// Target densities of the block anchored at (row, col), row-major.
std::vector<double> block_targets(const TilingWorkspace& workspace, int row, int col, int side);

// True when every cell of the block anchored at (row, col) is free and, for
// blocks of more than one cell, none is marked for single tiles.
bool block_is_free(const TilingWorkspace& workspace, int row, int col, int side);

// Tile densities of the top-left s x s cells of `patch`, row-major; a tile
// index outside the set counts as density 0.
std::vector<double> patch_tile_densities(const Patch& patch, const TileFacts& facts, int s);

struct PlacementError {
    double absolute = 0; // sum over the block of |tile density - target|
    double signed_sum = 0; // sum over the block of (target - tile density)
};

// Lays `patch` on the block anchored at (row, col): cell_state 1, cell_tile,
// cell_patch = patch.index, and scale_index at the block's top-left cell in
// patch_scale_at. The errors are measured against density_map.
PlacementError place_patch(TilingWorkspace& workspace, const Patch& patch, const TileFacts& facts,
                           int row, int col, int side, int scale_index);
