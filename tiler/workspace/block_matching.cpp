/*
 * Holds the block operations that the tiling passes combine: test whether a block is free, read
 * its targets, compare them with a patch, lay the patch and spread the error left over. A block is
 * named by its bottom-right cell and its side, and a cell_state of -1 marks an empty cell. Targets
 * and patch densities are both row-major lists, which lets match_error compare them position by
 * position. Laying a patch writes the cell grids, while diffusion changes only the density map
 * that later targets are read from.
 */
#include "workspace/block_matching.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Largest D with D * D <= length, so 16 gives 4 and 10 gives 3. The two loops correct a
// floating-point root that lands one off.
int block_side(std::size_t length)
{
    int D = static_cast<int>(std::sqrt(static_cast<double>(length)));
    while (static_cast<std::size_t>(D) * D > length) --D;
    while (static_cast<std::size_t>(D + 1) * (D + 1) <= length) ++D;
    return D;
}

double match_error(const std::vector<double>& t, const std::vector<double>& d, double w0,
                   double w1, double w2)
{
    const int D = block_side(t.size());
    const int count = D * D;
    double m1 = -1;
    double sum = 0;
    for (int k = 0; k < count; ++k) {
        const double diff = std::fabs(t[k] - d[k]);
        if (diff > m1) m1 = diff;
        sum += diff;
    }
    const double m2 = count > 0 ? sum / count : 0;

    double gradient_sum = 0;
    int gradient_cells = 0;
    for (int k = 0; k < D * (D - 1); ++k) {
        // The gradient looks one cell right and one down, so the last column is skipped here and
        // the last row by the loop bound; D = 4 leaves 9 cells.
        if ((k + 1) % D == 0) continue;
        const double gt = std::sqrt((t[k + 1] - t[k]) * (t[k + 1] - t[k]) +
                                    (t[k + D] - t[k]) * (t[k + D] - t[k]));
        const double gd = std::sqrt((d[k + 1] - d[k]) * (d[k + 1] - d[k]) +
                                    (d[k + D] - d[k]) * (d[k + D] - d[k]));
        gradient_sum += std::fabs(gt - gd);
        ++gradient_cells;
    }
    // A single cell has no gradient; its term is 0.
    const double m3 = gradient_cells > 0 ? gradient_sum / gradient_cells : 0;
    return w0 * m1 + w1 * m2 + w2 * m3;
}

// Mean Sobel magnitude over the block, without normalising the kernel. Four equal rows of 0, 0.25,
// 0.5, 0.75 give 1 in the outer columns and 2 in the inner ones, so 1.5; a single cell gives 0.
double region_gradient(const std::vector<double>& t)
{
    const int D = block_side(t.size());
    if (D == 0) return 0;
    const int P = D + 2;
    std::vector<double> padded(static_cast<std::size_t>(P) * P);
    for (int r = 0; r < P; ++r) {
        // Clamping repeats the outermost cells in the added rim, so the block's border creates no
        // false edge.
        const int ir = std::min(std::max(r - 1, 0), D - 1);
        for (int c = 0; c < P; ++c) {
            const int ic = std::min(std::max(c - 1, 0), D - 1);
            padded[r * P + c] = t[ir * D + ic];
        }
    }
    auto at = [&](int r, int c) { return padded[r * P + c]; };
    double total = 0;
    for (int r = 1; r <= D; ++r) {
        for (int c = 1; c <= D; ++c) {
            const double gx = (2 * at(r, c + 1) + at(r - 1, c + 1) + at(r + 1, c + 1)) -
                              (2 * at(r, c - 1) + at(r - 1, c - 1) + at(r + 1, c - 1));
            const double gy = (2 * at(r + 1, c) + at(r + 1, c - 1) + at(r + 1, c + 1)) -
                              (2 * at(r - 1, c) + at(r - 1, c - 1) + at(r - 1, c + 1));
            total += std::sqrt(gx * gx + gy * gy);
        }
    }
    return total / (D * D);
}

// Adds the full weight * error to each cell of the block rather than sharing it out among them.
void diffuse_block_error(TilingWorkspace& workspace, int row, int col, int side, double weight,
                         double error)
{
    const int n = side - 1; // the last row and column offset of the block
    // A block whose bottom-right cell is off the grid loses its share; it is not passed to the
    // other neighbours.
    if (row < 0 || row >= workspace.grid_rows || col < 0 || col >= workspace.grid_cols) return;
    // Aligned anchors never reach above or left of the grid; the guard keeps
    // any other caller inside the map as well.
    for (int r = std::max(row - n, 0); r <= row; ++r) {
        for (int c = std::max(col - n, 0); c <= col; ++c) {
            double& value = workspace.density_map[r][c];
            value += weight * error;
            // Keeps targets within 0 to 0.99, dropping the excess: 0.95 plus 0.4375 * 0.2 would be
            // 1.0375 and becomes 0.99.
            if (value < 0)
                value = 0;
            else if (value > 0.99)
                value = 0.99;
        }
    }
}

double tiled_ratio(const TilingWorkspace& workspace)
{
    long covered = 0;
    for (int r = 0; r < workspace.grid_rows; ++r)
        for (int c = 0; c < workspace.grid_cols; ++c)
            if (workspace.cell_state[r][c] != -1) ++covered;
    // The grid needs at least one cell, as its cell count is the divisor.
    return static_cast<double>(covered) /
           (static_cast<double>(workspace.grid_rows) * workspace.grid_cols);
}

bool patch_sides_match(const TilingWorkspace& workspace, const CellGrid<int>& state,
                       const CellGrid<int>& tiles, const TileFacts& facts, const Patch& patch,
                       int row, int col, int side)
{
    // The four sides of the block one after the other, each read only where
    // its neighbour row or column lies in the grid; the result is the same
    // conjunction as cell by cell, with a border tile outside the set
    // failing wherever it stands.
    const int n = side - 1; // the last row and column offset of the block
    const int tile_count = static_cast<int>(facts.edges.size());
    const int top = row - n;
    const int left = col - n;
    // Clears valid for a tile index outside the set; the caller tests the flag after each pair of
    // lookups, before an edge is compared.
    const auto own_edge = [&](int a, int b, int which, bool& valid) {
        const int h = patch.tile[a][b];
        if (h < 0 || h >= tile_count) {
            valid = false;
            return -1;
        }
        return facts.edges[h][which];
    };
    // An answer of -1 puts no constraint on the patch's edge.
    const auto covered_edge = [&](int y, int x, int which) {
        return neighbour_edge(workspace, state, tiles, facts, y, x, which);
    };
    bool valid = true;
    for (int b = 0; b <= n; ++b) {
        const int top_edge = own_edge(0, b, side_top, valid);
        const int bottom_edge = own_edge(n, b, side_bottom, valid);
        if (!valid) return false;
        if (top > 0) {
            const int e = covered_edge(top - 1, left + b, side_bottom);
            if (e != -1 && e != top_edge) return false;
        }
        if (row < workspace.grid_rows - 1) {
            const int e = covered_edge(row + 1, left + b, side_top);
            if (e != -1 && e != bottom_edge) return false;
        }
    }
    for (int a = 0; a <= n; ++a) {
        const int left_edge = own_edge(a, 0, side_left, valid);
        const int right_edge = own_edge(a, n, side_right, valid);
        if (!valid) return false;
        if (left > 0) {
            const int e = covered_edge(top + a, left - 1, side_right);
            if (e != -1 && e != left_edge) return false;
        }
        if (col < workspace.grid_cols - 1) {
            const int e = covered_edge(top + a, col + 1, side_left);
            if (e != -1 && e != right_edge) return false;
        }
    }
    return true;
}

// Row-major, the same order as patch_tile_densities. The block must lie wholly inside the grid,
// since no index is checked here.
std::vector<double> block_targets(const TilingWorkspace& workspace, int row, int col, int side)
{
    const int n = side - 1; // the last row and column offset of the block
    std::vector<double> t;
    t.reserve(static_cast<std::size_t>(n + 1) * (n + 1));
    for (int r = row - n; r <= row; ++r)
        for (int c = col - n; c <= col; ++c) t.push_back(workspace.density_map[r][c]);
    return t;
}

bool block_is_free(const TilingWorkspace& workspace, int row, int col, int side)
{
    const int n = side - 1; // the last row and column offset of the block
    for (int r = row - n; r <= row; ++r) {
        for (int c = col - n; c <= col; ++c) {
            if (workspace.cell_state[r][c] != -1) return false;
            // Cells marked in onetile are barred from larger blocks but stay free for blocks of
            // side 1.
            if (n > 0 && workspace.onetile[r][c] == 1) return false;
        }
    }
    return true;
}

std::vector<double> patch_tile_densities(const Patch& patch, const TileFacts& facts, int s)
{
    const int tile_count = static_cast<int>(facts.density.size());
    std::vector<double> d;
    d.reserve(static_cast<std::size_t>(s) * s);
    for (int a = 0; a < s; ++a) {
        for (int b = 0; b < s; ++b) {
            const int h = patch.tile[a][b];
            d.push_back(h >= 0 && h < tile_count ? facts.density[h] : 0.0);
        }
    }
    return d;
}

// The signed sum is target minus tile, so it is positive where the patch is less dense than
// wanted. use_count is left to the caller.
PlacementError place_patch(TilingWorkspace& workspace, const Patch& patch, const TileFacts& facts,
                           int row, int col, int side, int scale_index)
{
    const int n = side - 1; // the last row and column offset of the block
    const int tile_count = static_cast<int>(facts.density.size());
    PlacementError error;
    for (int a = 0; a <= n; ++a) {
        for (int b = 0; b <= n; ++b) {
            const int r = row - n + a;
            const int c = col - n + b;
            const int h = patch.tile[a][b];
            const double d = h >= 0 && h < tile_count ? facts.density[h] : 0.0;
            const double target = workspace.density_map[r][c];
            workspace.cell_state[r][c] = 1;
            workspace.cell_tile[r][c] = h;
            workspace.cell_patch[r][c] = patch.index;
            error.absolute += std::fabs(d - target);
            error.signed_sum += target - d;
        }
    }
    // Only the top-left cell of the block records the scale.
    workspace.patch_scale_at[row - n][col - n] = scale_index;
    return error;
}
