// Measures and helpers shared by the tiling passes.
//
// Blocks: for side s the grid is cut into aligned s x s blocks named by
// their anchor, the bottom-right cell (row i, column j), covering rows
// i-s+1..i and columns j-s+1..j; anchors run i = s-1, 2s-1, ... < grid_rows
// (columns likewise), so partial blocks at the edges are never considered.
#pragma once

#include "patches/patch.h"
#include "tiles/tile_facts.h"
#include "workspace/tiling_workspace.h"

#include <vector>

// w0 * max |t-d| + w1 * mean |t-d| + w2 * mean | |grad t| - |grad d| |
// over a row-major D x D block (D = integer square root of the length).
double match_error(const std::vector<double>& t, const std::vector<double>& d, double w0,
                   double w1, double w2);

// Mean Sobel gradient magnitude of a row-major D x D list, edges replicated.
double region_gradient(const std::vector<double>& t);

// Adds weight * error to every cell of the block anchored at (row, col) with
// side n + 1, clamping to [0, 0.99]; nothing when the anchor is off the grid.
void diffuse_block_error(TilingWorkspace& workspace, int row, int col, int n, double weight,
                         double error);

// Fraction of grid cells whose cell_state is not -1.
double tiled_ratio(const TilingWorkspace& workspace);

// True when every tile of `patch` on the border of the block anchored at
// (row, col) (side n + 1) agrees with the covered neighbours outside the
// block, read from `state` and `tiles` (the real or a trial grid).
bool patch_sides_match(const TilingWorkspace& workspace, const CellGrid<int>& state,
                       const CellGrid<int>& tiles, const TileFacts& facts, const Patch& patch,
                       int row, int col, int n);

// Target densities of the block anchored at (row, col), row-major.
std::vector<double> block_targets(const TilingWorkspace& workspace, int row, int col, int n);
