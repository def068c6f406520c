#include "workspace/block_matching.h"

#include "tiles/tile_facts.h"
#include "../support/tiling_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(MatchError, HandCheckedBlocks)
{
    struct Case {
        std::string caption;
        std::vector<double> t, d;
        // The weights apply to the largest difference, the mean difference and the gradient
        // difference, in that order. For "last cell only" that is 0.6 * 0.4 + 0.2 * 0.1 + 0.2 * 0
        // = 0.26.
        double w0, w1, w2, expected;
    };
    // A gradient is taken only where a cell has neighbours to the right and below: one cell in a
    // 2x2 block, four in a 3x3 block, hence the division by 4. In "3x3 centre", cell 4 drops by
    // 0.9 in both directions, which gives the square root.
    const std::vector<Case> cases = {
        {"equal blocks", {0.2, 0.4, 0.6, 0.8}, {0.2, 0.4, 0.6, 0.8}, 0.6, 0.2, 0.2, 0.0},
        // max 0.4, mean 0.1; the changed cell is in the last row and column,
        // so no gradient cell sees it
        {"last cell only", {0.5, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.9}, 0.6, 0.2, 0.2, 0.26},
        // max 0.3, mean 0.075, gradient of cell 0 differs by 0.3
        {"gradient term", {0.5, 0.5, 0.5, 0.5}, {0.5, 0.8, 0.5, 0.5}, 0.2, 0.2, 0.6, 0.255},
        // 3 x 3: the centre cell feeds the gradients of cells 0 (none), 1, 3 and 4
        {"3x3 centre", std::vector<double>(9, 0.0), {0, 0, 0, 0, 0.9, 0, 0, 0, 0}, 0, 0, 1,
         (0.9 + 0.9 + std::sqrt(0.81 + 0.81)) / 4},
        {"3x3 corner has no gradient", std::vector<double>(9, 0.0),
         {0, 0, 0, 0, 0, 0, 0, 0, 0.9}, 0, 0, 1, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.expected, match_error(c.t, c.d, c.w0, c.w1, c.w2), 1e-12)
            << " in case " << c.caption;
}

TEST(RegionGradient, SobelWithReplicatedEdges)
{
    struct Case {
        std::string caption;
        std::vector<double> t;
        // The result is the mean gradient size over all cells, borders included. The ramp has
        // three cells in each row, so 3 * (2 + 4 + 2) = 24 is divided by 9.
        double expected;
    };
    const std::vector<Case> cases = {
        {"flat", std::vector<double>(16, 0.7), 0.0},
        {"single cell", {0.4}, 0.0},
        // every cell sees 0 on its left column and 1 on its right: Gx = 4
        {"2x2 step", {0, 1, 0, 1}, 4.0},
        // rows 0, 0.5, 1: replication gives Gy = 2, 4, 2 by row
        {"3x3 ramp", {0, 0, 0, 0.5, 0.5, 0.5, 1, 1, 1}, 24.0 / 9},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.expected, region_gradient(c.t), 1e-12) << " in case " << c.caption;
}

TEST(DiffuseBlockError, ChangesOnlyTheAnchoredBlockAndClamps)
{
    auto workspace = small_workspace(4, 4, 1, 0.5);
    // These two cells start near the limits, so one call shows the upper clamp and an ordinary sum
    // close to zero.
    workspace->density_map[2][2] = 0.98;
    workspace->density_map[3][3] = 0.01;

    // Each cell of the block gets the full product 0.5 * 0.1 = 0.05; it is not split among the
    // four. Cell (2, 2) would reach 1.03 and stops at 0.99.
    diffuse_block_error(*workspace, 3, 3, 2, 0.5, 0.1); // block rows 2-3, columns 2-3
    EXPECT_DOUBLE_EQ(0.55, workspace->density_map[2][3]);
    EXPECT_DOUBLE_EQ(0.55, workspace->density_map[3][2]);
    EXPECT_DOUBLE_EQ(0.99, workspace->density_map[2][2]); // clamped high
    EXPECT_DOUBLE_EQ(0.06, workspace->density_map[3][3]);
    EXPECT_DOUBLE_EQ(0.5, workspace->density_map[1][1]); // outside the block

    // Side 1 narrows the block to the anchor itself, so (2, 3) keeps its 0.55.
    diffuse_block_error(*workspace, 3, 3, 1, 1.0, -1.0);
    EXPECT_DOUBLE_EQ(0.0, workspace->density_map[3][3]); // clamped low
    EXPECT_DOUBLE_EQ(0.55, workspace->density_map[2][3]);

    const DensityRows before = workspace->density_map;
    // A block anchored at (4, 1) with side 2 would still overlap row 3, yet nothing changes: an
    // anchor off the grid cancels the whole block rather than clipping it.
    for (auto [row, col] : {std::pair{1, -1}, {-1, 1}, {4, 1}, {1, 4}})
        diffuse_block_error(*workspace, row, col, 2, 1.0, 0.3);
    EXPECT_EQ(before, workspace->density_map) << "anchors off the grid change nothing";
}

TEST(TiledRatio, CountsEveryCellThatIsNotFree)
{
    auto workspace = small_workspace(4, 5, 1);
    EXPECT_DOUBLE_EQ(0.0, tiled_ratio(*workspace));
    cover(*workspace, 0, 0, 3);
    cover(*workspace, 3, 4, -1); // blank cells count as done
    // Any state other than -1 counts as done, not just 1, so three of the twenty cells are
    // covered.
    workspace->cell_state[2][2] = 7;
    EXPECT_DOUBLE_EQ(3.0 / 20, tiled_ratio(*workspace));
}

TEST(PatchSidesMatch, ComparesBorderTilesWithCoveredNeighbours)
{
    // Tile 0 carries edge 0 everywhere, tile 1 edge 1, tile 2 edge 0 with a
    // right side of edge 1.
    const std::vector<SourceTile> tiles = {synthetic_tile(0, 0, 0, 0, 0.5),
                                           synthetic_tile(1, 1, 1, 1, 0.5),
                                           synthetic_tile(0, 0, 1, 0, 0.5)};
    const TileFacts facts = tile_facts(tiles);
    const Patch all_zero = make_patch(2, {0, 0, 0, 0}, 0);
    const Patch right_one = make_patch(2, {0, 2, 0, 2}, 1);

    struct Case {
        std::string caption;
        int row, col, h; // neighbour cell and its tile (-1 blank, -2 free)
        bool zero_matches, right_one_matches;
    };
    // The block is anchored at (2, 2): rows 1-2, columns 1-2 of a 4 x 4 grid.
    const std::vector<Case> cases = {
        {"no neighbours", 0, 0, -2, true, true},
        {"matching left neighbour", 1, 0, 0, true, true},
        {"mismatching left neighbour", 2, 0, 1, false, false},
        {"right neighbour of edge 1", 1, 3, 1, false, true},
        {"bottom neighbour of edge 1", 3, 2, 1, false, false},
        {"top neighbour of edge 0", 0, 1, 0, true, true},
        {"blank neighbour imposes nothing", 0, 2, -1, true, true},
        {"diagonal neighbour is not compared", 0, 0, 1, true, true},
    };
    for (const Case& c : cases) {
        auto workspace = small_workspace(4, 4, 1);
        if (c.h != -2) cover(*workspace, c.row, c.col, c.h);
        EXPECT_EQ(c.zero_matches, patch_sides_match(*workspace, workspace->cell_state,
                                                    workspace->cell_tile, facts, all_zero, 2, 2, 2))
            << " in case " << c.caption;
        EXPECT_EQ(c.right_one_matches,
                  patch_sides_match(*workspace, workspace->cell_state, workspace->cell_tile, facts,
                                    right_one, 2, 2, 2))
            << " in case " << c.caption;
    }

    // The grids handed in are the ones read, not the workspace's own.
    auto workspace = small_workspace(4, 4, 1);
    auto trial = small_workspace(4, 4, 1);
    trial->cell_state[1][0] = 1;
    trial->cell_tile[1][0] = 1;
    EXPECT_TRUE(patch_sides_match(*workspace, workspace->cell_state, workspace->cell_tile, facts,
                                  all_zero, 2, 2, 2));
    EXPECT_FALSE(patch_sides_match(*workspace, trial->cell_state, trial->cell_tile, facts,
                                   all_zero, 2, 2, 2));
}

TEST(BlockTargets, RowMajorFromTheTopLeftCell)
{
    auto workspace = small_workspace(4, 4, 1);
    // Each value spells out its own position, such as 23 for row 2, column 3, so a swapped order
    // or a wrong anchor shows up directly in the result.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) workspace->density_map[r][c] = r * 10 + c;
    EXPECT_EQ((std::vector<double>{22, 23, 32, 33}), block_targets(*workspace, 3, 3, 2));
    EXPECT_EQ((std::vector<double>{12}), block_targets(*workspace, 1, 2, 1));
}
