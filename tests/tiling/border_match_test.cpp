#include "tiling/border_match.h"

#include "workspace/block_matching.h"
#include "../support/tiling_fixture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

// The tables decide as patch_sides_match() does, for every anchor of blocks
// of sides 1 to 4 on a small grid (grid edges included) whose cells are
// free, blank, covered by tiles of the set, by a tile outside it, or by
// tiles with an unknown edge (-1), and for patches with tiles of unknown
// edges and tiles outside the set.
TEST(BorderMatch, DecidesAsPatchSidesMatch)
{
    std::mt19937 random(2027);
    const auto below = [&random](int n) { return static_cast<int>(random() % n); };
    TileFacts facts;
    for (int h = 0; h < 40; ++h) {
        std::array<int, 4> e;
        for (int& edge : e)
            edge = below(12) == 0 ? -1 : below(2);
        facts.edges.push_back(e);
        facts.ink.push_back(1000);
        facts.density.push_back(1000 / 5625.0);
    }
    const int tile_count = static_cast<int>(facts.edges.size());
    const auto some_tile = [&]() {
        return below(30) == 0 ? tile_count + below(3) : below(tile_count);
    };

    int matches = 0;
    int mismatches = 0;
    for (int round = 0; round < 40; ++round) {
        auto workspace = small_workspace(9, 8, 1);
        for (int r = 0; r < workspace->grid_rows; ++r)
            for (int c = 0; c < workspace->grid_cols; ++c) {
                const int kind = below(6);
                if (kind == 0)
                    continue; // free
                cover(*workspace, r, c, kind == 1 ? -1 : some_tile());
            }
        for (int side = 1; side <= 4; ++side) {
            std::vector<Patch> patches;
            PatchBorders borders(facts, side);
            for (int p = 0; p < 30; ++p) {
                Patch patch;
                patch.rows = patch.cols = side;
                for (int a = 0; a < side; ++a)
                    for (int b = 0; b < side; ++b)
                        patch.tile[a][b] = below(60) == 0 ? tile_count : below(tile_count);
                patches.push_back(patch);
                borders.add(patch);
            }
            for (int row = side - 1; row < workspace->grid_rows; ++row)
                for (int col = side - 1; col < workspace->grid_cols; ++col) {
                    const BlockNeeds needs =
                        block_needs(*workspace, workspace->cell_state, workspace->cell_tile, facts,
                                    row, col, side);
                    for (int p = 0; p < static_cast<int>(patches.size()); ++p) {
                        const bool expected = patch_sides_match(
                            *workspace, workspace->cell_state, workspace->cell_tile, facts,
                            patches[p], row, col, side);
                        ASSERT_EQ(expected, borders_match(borders, p, needs))
                            << "round " << round << ", side " << side << ", block (" << row << ", "
                            << col << "), patch " << p;
                        ++(expected ? matches : mismatches);
                    }
                }
        }
    }
    // Both answers are met often enough for the comparison to mean something.
    EXPECT_GT(matches, 1000);
    EXPECT_GT(mismatches, 1000);
}
