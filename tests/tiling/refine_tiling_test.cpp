/*
 * Runs refine_tiling on small workspaces and judges the tiling it leaves behind by measures
 * computed separately here. Helpers fill a workspace with random targets and a random valid
 * tiling, add up its error, count its mismatched seams and search tiny grids exhaustively for the
 * least error. The refinement changes the workspace in place, so a test takes its starting values
 * before the call. The helpers pick their tile set through the file-scope edge_count, so a test
 * sets that before it builds or measures a tiling.
 */
#include "tiling/refine_tiling.h"

#include "../tiles/family_tiles.h"
#include "../support/tiling_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The edge counts the refinement is tested with: the built-in family and
// one of four widths, whose solver works on four ids a side.
constexpr int edge_counts[] = {3, 4};

// The edge count of the tile set the helpers below read.
int edge_count = 3;

const std::vector<SourceTile>& tiles()
{
    return family_tiles(edge_count).tiles;
}

int edge_of(int h, int side)
{
    return tiles()[h].sides[side].edge_id;
}

// The error is the gap between the target density and the inked share of the tile: a half-inked
// tile on a target of 0.7 gives 0.2.
double tile_error(int h, double target)
{
    return std::fabs(target - tiles()[h].ink / tile_area);
}

// Least error of one cell over the nine kinds of its edges.
double best_cell_error(int l, int t, int r, int b, double target)
{
    double best = 10;
    for (int k = 0; k < pattern_kinds; ++k)
        best = std::min(best, tile_error(tile_index(l, t, r, b, k, edge_count), target));
    return best;
}

// Least error of one cell whose side ids are given where not -1 (a side
// free to the cell).
double best_fitting_error(const int* side_ids, double target)
{
    // A given id shrinks the loop over that side to one pass, and -1 opens it to all ids. With
    // three edges, {-1, 2, -1, 0} tries 3 x 1 x 3 x 1 = 9 id sets.
    auto range = [&](int side, int& low, int& high) {
        low = side_ids[side] < 0 ? 0 : side_ids[side];
        high = side_ids[side] < 0 ? edge_count - 1 : side_ids[side];
    };
    int l0, l1, t0, t1, r0, r1, b0, b1;
    range(0, l0, l1);
    range(1, t0, t1);
    range(2, r0, r1);
    range(3, b0, b1);
    double best = 10;
    for (int l = l0; l <= l1; ++l)
        for (int t = t0; t <= t1; ++t)
            for (int r = r0; r <= r1; ++r)
                for (int b = b0; b <= b1; ++b) best = std::min(best, best_cell_error(l, t, r, b, target));
    return best;
}

// Random targets in [0.1, 0.9] on the reference map.
void random_targets(TilingWorkspace& workspace, std::mt19937& draw)
{
    std::uniform_real_distribution<double> value(0.1, 0.9);
    for (int r = 0; r < workspace.grid_rows; ++r)
        for (int c = 0; c < workspace.grid_cols; ++c) workspace.reference_density[r][c] = value(draw);
}

// A valid tiling with random edge ids and kinds. With `with_patches`,
// aligned 2 x 2 blocks become placed patches (all with the same cell_patch,
// so only the placement tells neighbouring ones apart) and some single
// cells are blank.
void random_tiling(TilingWorkspace& workspace, std::mt19937& draw, bool with_patches)
{
    const int rows = workspace.grid_rows;
    const int cols = workspace.grid_cols;
    std::uniform_int_distribution<int> id(0, edge_count - 1);
    std::uniform_int_distribution<int> kind(0, pattern_kinds - 1);
    std::uniform_real_distribution<double> chance(0, 1);
    // One entry per side, not per cell: vertical[r][c] is the left side of cell (r, c) and the
    // right side of cell (r, c - 1). Both cells read the same entry, which is what makes the
    // tiling valid.
    std::vector<std::vector<int>> vertical(rows, std::vector<int>(cols + 1));
    std::vector<std::vector<int>> horizontal(rows + 1, std::vector<int>(cols));
    for (auto& row : vertical)
        for (int& v : row) v = id(draw);
    for (auto& row : horizontal)
        for (int& v : row) v = id(draw);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            workspace.cell_state[r][c] = 1;
            workspace.cell_tile[r][c] = tile_index(vertical[r][c], horizontal[r][c], vertical[r][c + 1],
                                                   horizontal[r + 1][c], kind(draw), edge_count);
            workspace.cell_patch[r][c] = 0;
            workspace.patch_scale_at[r][c] = 0;
        }
    if (!with_patches) return;
    // Blocks start on even rows and columns, and on_patch_outline relies on that to find a cell's
    // block. An odd last row or column stays outside the blocks.
    for (int r = 0; r + 1 < rows; r += 2)
        for (int c = 0; c + 1 < cols; c += 2) {
            if (chance(draw) < 0.5) continue;
            for (int dr = 0; dr < 2; ++dr)
                for (int dc = 0; dc < 2; ++dc) {
                    workspace.cell_patch[r + dr][c + dc] = 7;
                    workspace.patch_scale_at[r + dr][c + dc] = -1;
                }
            // Comes after the loop, which has just written -1 here too. The 1 marks the top-left
            // cell as the block's anchor; the other three stay -1.
            workspace.patch_scale_at[r][c] = 1;
        }
    // Only cells outside the blocks can turn blank, since block cells no longer have scale 0. A
    // blank cell keeps cell_state 1, so the helpers here recognise it by cell_tile alone.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if (workspace.patch_scale_at[r][c] == 0 && chance(draw) < 0.15) {
                workspace.cell_tile[r][c] = -1;
                workspace.cell_patch[r][c] = -1;
                workspace.patch_scale_at[r][c] = -1;
            }
}

double error_sum(const TilingWorkspace& workspace)
{
    double sum = 0;
    for (int r = 0; r < workspace.grid_rows; ++r)
        for (int c = 0; c < workspace.grid_cols; ++c) {
            const int h = workspace.cell_tile[r][c];
            if (h >= 0) sum += tile_error(h, workspace.reference_density[r][c]);
        }
    return sum;
}

// Shared sides of covered neighbours whose edge ids differ.
int mismatched_seams(const TilingWorkspace& workspace)
{
    int count = 0;
    for (int r = 0; r < workspace.grid_rows; ++r)
        for (int c = 0; c < workspace.grid_cols; ++c) {
            const int h = workspace.cell_tile[r][c];
            if (h < 0) continue;
            // Looking only right and down visits each seam once, from its left or upper cell. A
            // blank neighbour has no edge to disagree with.
            if (c + 1 < workspace.grid_cols && workspace.cell_tile[r][c + 1] >= 0 &&
                edge_of(h, side_right) != edge_of(workspace.cell_tile[r][c + 1], side_left))
                ++count;
            if (r + 1 < workspace.grid_rows && workspace.cell_tile[r + 1][c] >= 0 &&
                edge_of(h, side_bottom) != edge_of(workspace.cell_tile[r + 1][c], side_top))
                ++count;
        }
    return count;
}

// Least total error of a 1 x 4 or 2 x 3 grid by trying every id of every
// side two covered cells share; a side of one cell alone is chosen with
// that cell.
double brute_force_minimum(const TilingWorkspace& workspace)
{
    // Reads the targets and the grid size but not cell_tile, so each cell counts as covered and
    // the caller must pass a tiling without blanks.
    const int rows = workspace.grid_rows;
    const int cols = workspace.grid_cols;
    const int inner_vertical = rows * (cols - 1);
    const int inner_horizontal = (rows - 1) * cols;
    int choices = 1;
    // A 2 x 3 grid has 2 x 2 + 1 x 3 = 7 inner sides, so three edges give 3^7 = 2187 choices. The
    // count must fit an int, so this suits tiny grids only.
    for (int i = 0; i < inner_vertical + inner_horizontal; ++i) choices *= edge_count;
    double best = 1e9;
    for (int choice = 0; choice < choices; ++choice) {
        std::vector<int> ids;
        // The choice is read as digits in base edge_count, lowest first: with three edges, choice
        // 5 gives ids 2, 1, 0, 0 and so on. Counting up thus meets each combination once.
        for (int rest = choice, i = 0; i < inner_vertical + inner_horizontal; ++i, rest /= edge_count)
            ids.push_back(rest % edge_count);
        // -1: a border side, free to the cell.
        auto vertical = [&](int r, int c) { return c == 0 || c == cols ? -1 : ids[r * (cols - 1) + c - 1]; };
        // Horizontal ids follow the vertical ones in the same list. In 2 x 3 there are four
        // vertical ids, so the side between (0, 2) and (1, 2) is ids[4 + 0 + 2], the last of
        // seven.
        auto horizontal = [&](int r, int c) {
            return r == 0 || r == rows ? -1 : ids[inner_vertical + (r - 1) * cols + c];
        };
        double total = 0;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const int side_ids[4] = {vertical(r, c), horizontal(r, c), vertical(r, c + 1),
                                         horizontal(r + 1, c)};
                // Once the shared ids are fixed the cells no longer affect one another, so adding
                // each cell's own minimum gives the least total for this choice.
                total += best_fitting_error(side_ids, workspace.reference_density[r][c]);
            }
        best = std::min(best, total);
    }
    return best;
}

// True when the step from (r, c) by (dr, dc) enters or leaves a placed patch. A patch side on the
// grid border counts too; a step between two cells outside patches does not.
bool on_patch_outline(const TilingWorkspace& workspace, int r, int c, int dr, int dc)
{
    auto anchor = [&](int y, int x) {
        // The bounds test must come first: for y = -1 the rounding below gives row 0, so a cell
        // outside the grid would pass for one inside.
        if (y < 0 || x < 0 || y >= workspace.grid_rows || x >= workspace.grid_cols) return -1;
        const int ay = y - y % 2;
        const int ax = x - x % 2;
        // The anchor's row-major index identifies the patch: with 15 columns, anchor (2, 4) gives
        // 34. cell_patch would not do, as it is 7 in all of them.
        return workspace.patch_scale_at[ay][ax] == 1 ? ay * workspace.grid_cols + ax : -1;
    };
    const int here = anchor(r, c);
    const int there = anchor(r + dr, c + dc);
    return here != there && (here >= 0 || there >= 0);
}

} // namespace

TEST(RefineTiling, ModeWordsReadBackAndOthersAreRefused)
{
    for (RefineMode mode : {RefineMode::off, RefineMode::outline, RefineMode::free}) {
        // Starts from a mode other than the expected one, so a parser that returns true without
        // writing the result fails here.
        RefineMode read = mode == RefineMode::off ? RefineMode::free : RefineMode::off;
        EXPECT_TRUE(parse_refine_mode(refine_mode_name(mode), read)) << refine_mode_name(mode);
        EXPECT_EQ(mode, read) << refine_mode_name(mode);
    }
    // A refused word must leave the caller's mode alone. Matching is exact: a capital letter or a
    // trailing space is enough for a refusal.
    RefineMode mode = RefineMode::outline;
    for (const char* word : {"", "Free", "outline ", "on"}) {
        EXPECT_FALSE(parse_refine_mode(word, mode)) << "in case '" << word << "'";
        EXPECT_EQ(RefineMode::outline, mode) << "in case '" << word << "'";
    }
}

TEST(RefineTiling, SmallGridsReachTheBruteForceMinimum)
{
    struct Case {
        int edges;
        int rows;
        int cols;
        int trials;
    };
    // Four edges: 4^7 choices of the seven inner sides of 2 x 3.
    for (const Case& grid : {Case{3, 1, 4, 40}, Case{3, 2, 3, 40}, Case{4, 1, 4, 20}, Case{4, 2, 3, 3}}) {
        edge_count = grid.edges;
        std::mt19937 draw(11);
        for (int trial = 0; trial < grid.trials; ++trial) {
            const std::string caption = std::to_string(grid.edges) + " edges, " + std::to_string(grid.rows) +
                                        " x " + std::to_string(grid.cols) + " trial " + std::to_string(trial);
            auto workspace = small_workspace(grid.rows, grid.cols, 3);
            random_targets(*workspace, draw);
            random_tiling(*workspace, draw, false);
            const double start = error_sum(*workspace);
            const double minimum = brute_force_minimum(*workspace);

            const RefineResult result = refine_tiling(*workspace, tiles(), edge_count, RefineMode::free);
            const double after = error_sum(*workspace);
            // Checked along with the minimum because a tiling with broken seams could have an
            // error below it.
            EXPECT_EQ(0, mismatched_seams(*workspace)) << caption;
            EXPECT_LE(after, start) << caption;
            EXPECT_NEAR(minimum, after, 1e-12) << caption;
            // Errors in the result are means per covered cell, and here the whole grid is covered.
            EXPECT_NEAR(start / (grid.rows * grid.cols), result.error_before, 1e-12) << caption;
            EXPECT_NEAR(after / (grid.rows * grid.cols), result.error_after, 1e-12) << caption;
        }
    }
}

// Patches and blanks now take part, on a grid too large for the exhaustive search, so the test
// checks what must hold for any result: matching seams, lower error, untouched placement and
// correct counts.
TEST(RefineTiling, RandomTilingsStayValidAndNeverGetWorse)
{
    struct Case {
        int edges;
        RefineMode mode;
    };
    for (const Case& test : {Case{3, RefineMode::outline}, Case{3, RefineMode::free}, Case{4, RefineMode::outline},
                             Case{4, RefineMode::free}}) {
        const RefineMode mode = test.mode;
        edge_count = test.edges;
        const std::string caption = std::string(refine_mode_name(mode)) + " with " + std::to_string(test.edges) + " edges";
        std::mt19937 draw(5);
        auto workspace = small_workspace(12, 15, 3);
        random_targets(*workspace, draw);
        random_tiling(*workspace, draw, true);
        auto start = std::make_unique<TilingWorkspace>();
        size_grids(*start, workspace->grid_rows, workspace->grid_cols);
        start->cell_tile = workspace->cell_tile;
        start->cell_state = workspace->cell_state;
        start->cell_patch = workspace->cell_patch;
        start->patch_scale_at = workspace->patch_scale_at;
        const double start_error = error_sum(*workspace);

        const RefineResult result = refine_tiling(*workspace, tiles(), edge_count, mode);
        EXPECT_EQ(0, mismatched_seams(*workspace)) << caption;
        EXPECT_EQ(0, result.mismatched_sides) << caption;
        // Strictly less, unlike on the small grids, where a random start may already be the best
        // tiling.
        EXPECT_LT(error_sum(*workspace), start_error) << caption;
        EXPECT_DOUBLE_EQ(error_sum(*workspace) / result.covered_cells, result.error_after) << caption;

        int covered = 0;
        int changed = 0;
        int outline_sides_changed = 0;
        for (int r = 0; r < 12; ++r)
            for (int c = 0; c < 15; ++c) {
                const int before = start->cell_tile[r][c];
                const int after = workspace->cell_tile[r][c];
                EXPECT_EQ(start->cell_state[r][c], workspace->cell_state[r][c]) << caption;
                EXPECT_EQ(start->cell_patch[r][c], workspace->cell_patch[r][c]) << caption;
                EXPECT_EQ(start->patch_scale_at[r][c], workspace->patch_scale_at[r][c]) << caption;
                if (before < 0) {
                    EXPECT_EQ(-1, after) << caption << " blank cell " << r << "," << c;
                    continue;
                }
                ++covered;
                changed += before != after;
                const int steps[4][2] = {{0, -1}, {-1, 0}, {0, 1}, {1, 0}}; // side order
                // A side between two covered cells is met from both of them, so the total serves
                // only as zero or not zero.
                for (int side = 0; side < 4; ++side)
                    if (on_patch_outline(*workspace, r, c, steps[side][0], steps[side][1]) &&
                        edge_of(before, side) != edge_of(after, side))
                        ++outline_sides_changed;
            }
        EXPECT_EQ(covered, result.covered_cells) << caption;
        EXPECT_EQ(changed, result.cells_changed) << caption;
        // Without a change the outline check would also pass for a refinement that does nothing.
        EXPECT_GT(changed, 0) << caption;
        // Outline mode keeps them; free mode shows that they do want to move.
        if (mode == RefineMode::outline) EXPECT_EQ(0, outline_sides_changed) << caption;
        else EXPECT_GT(outline_sides_changed, 0) << caption;

        // Deterministic: the same start gives the same tiling.
        auto again = small_workspace(12, 15, 3);
        std::mt19937 same(5);
        random_targets(*again, same);
        random_tiling(*again, same, true);
        refine_tiling(*again, tiles(), edge_count, mode);
        EXPECT_TRUE(again->cell_tile == workspace->cell_tile) << caption;
    }
}

// Breaks one seam on purpose. The refinement must count it once, hold both of its sides as they
// were and not make the error worse.
TEST(RefineTiling, SidesThatDisagreeAtTheStartAreKept)
{
    for (int edges : edge_counts) {
        edge_count = edges;
        const std::string caption = std::to_string(edges) + " edges";
        std::mt19937 draw(3);
        auto workspace = small_workspace(3, 3, 3);
        random_targets(*workspace, draw);
        random_tiling(*workspace, draw, false);
        // Cell (1, 1) gets a right edge its right neighbour does not have.
        const int h = workspace->cell_tile[1][1];
        // Stepping by one modulo edge_count gives a different id in range: with three edges, 2
        // becomes 0. The neighbour's left id equals the old right id, so the new one is sure to
        // differ from it.
        const int wrong = (edge_of(h, side_right) + 1) % edge_count;
        // Left, top and bottom ids are carried over, so just this one seam breaks.
        const int own = tile_index(edge_of(h, side_left), edge_of(h, side_top), wrong, edge_of(h, side_bottom), 0,
                                   edge_count);
        workspace->cell_tile[1][1] = own;
        const int neighbour_left = edge_of(workspace->cell_tile[1][2], side_left);

        const RefineResult result = refine_tiling(*workspace, tiles(), edge_count, RefineMode::free);
        EXPECT_EQ(1, result.mismatched_sides) << caption;
        EXPECT_EQ(1, mismatched_seams(*workspace)) << caption;
        EXPECT_EQ(wrong, edge_of(workspace->cell_tile[1][1], side_right)) << caption;
        EXPECT_EQ(neighbour_left, edge_of(workspace->cell_tile[1][2], side_left)) << caption;
        EXPECT_LE(result.error_after, result.error_before) << caption;
    }
}

TEST(RefineTiling, OffModeOrAForeignTileSetChangesNothing)
{
    edge_count = 3;
    // Holds the same tiles in another order. An index from tile_index would then name the wrong
    // tile, so the set must be refused.
    std::vector<SourceTile> shuffled = tiles();
    std::swap(shuffled[0], shuffled[9]);
    struct Case {
        const char* caption;
        const std::vector<SourceTile>* set;
        int edges;
        RefineMode mode;
    };
    const std::vector<SourceTile> too_few(tiles().begin(), tiles().end() - 1);
    // The cases keep pointers to the tile sets, so shuffled and too_few have to outlive the loop.
    for (const Case& test : {Case{"off", &tiles(), edge_count, RefineMode::off},
                             Case{"edge count", &tiles(), 2, RefineMode::free},
                             Case{"another family's edge count", &family_tiles(4).tiles, 3, RefineMode::free},
                             Case{"missing tile", &too_few, edge_count, RefineMode::free},
                             Case{"out of order", &shuffled, edge_count, RefineMode::free}}) {
        std::mt19937 draw(9);
        auto workspace = small_workspace(4, 4, 3);
        random_targets(*workspace, draw);
        random_tiling(*workspace, draw, false);
        const auto start = std::make_unique<CellGrid<int>>(workspace->cell_tile);
        const RefineResult result = refine_tiling(*workspace, *test.set, test.edges, test.mode);
        EXPECT_TRUE(*start == workspace->cell_tile) << " in case " << test.caption;
        EXPECT_EQ(0, result.cells_changed) << " in case " << test.caption;
        EXPECT_EQ(0, result.sweeps) << " in case " << test.caption;
        // Compared exactly, as an unchanged tiling has a single error.
        EXPECT_EQ(result.error_before, result.error_after) << " in case " << test.caption;
    }
}
