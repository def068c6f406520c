// The edge rules of a filled patch, shared by the generation and regeneration tests.
#pragma once

#include "workspace/patch.h"
#include "tiles/source_tile.h"
#include "tiles/tile_facts.h"

#include <gtest/gtest.h>

#include <string>

// Outer tiles carry the patch's side sequences; neighbouring tiles share their edges.
inline void expect_patch_consistent(const PatchGroup& group, const Patch& p, const TileFacts& facts,
                                    const std::string& caption)
{
    const int m = group.tiles_per_side;
    // Tile numbers in the patch index facts.edges directly, so they must belong to the same tile
    // set as these facts.
    auto edge = [&](int row, int col, int side) { return facts.edges[p.tile[row][col]][side]; };
    for (int k = 0; k < m; ++k) {
        // k counts rows for left and right and columns for top and bottom, so side sequences run
        // top to bottom or left to right, not around the patch.
        EXPECT_EQ(group.sq[p.side[patch_left]][k], edge(k, 0, side_left)) << " in case " << caption;
        EXPECT_EQ(group.sq[p.side[patch_right]][k], edge(k, m - 1, side_right))
            << " in case " << caption;
        EXPECT_EQ(group.sq[p.side[patch_top]][k], edge(0, k, side_top)) << " in case " << caption;
        EXPECT_EQ(group.sq[p.side[patch_bottom]][k], edge(m - 1, k, side_bottom))
            << " in case " << caption;
    }
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
            // Looking right and down meets a shared edge once: m = 3 gives 6 pairs across and 6
            // down. The guards keep the neighbour inside the patch.
            if (j + 1 < m) {
                EXPECT_EQ(edge(i, j, side_right), edge(i, j + 1, side_left)) << " in case " << caption;
            }
            if (i + 1 < m) {
                EXPECT_EQ(edge(i, j, side_bottom), edge(i + 1, j, side_top)) << " in case " << caption;
            }
        }
}
