#include "tiling/tile_scale.h"

#include "workspace/block_matching.h"
#include "../support/tiling_fixture.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the pass for block side `side` under `settings` and returns its
// console text; the pass counts into `record` when given.
std::string run_pass(TilingWorkspace& workspace, int side, const std::vector<SourceTile>& tiles,
                     const RunParameters& settings = RunParameters(), RunRecord* record = nullptr)
{
    std::ostringstream console;
    TestRecord own;
    RunRecord& run = record != nullptr ? *record : own;
    run.console = &console;
    tile_scale(workspace, run, side, tiles, settings);
    run.console = &std::cout;
    return console.str();
}

// One uniform tile of edge 0 per density, tile i of density densities[i].
std::vector<SourceTile> uniform_tiles(const std::vector<double>& densities)
{
    std::vector<SourceTile> tiles;
    for (double d : densities) tiles.push_back(synthetic_tile(0, 0, 0, 0, d));
    return tiles;
}

} // namespace

// Every block below has rows (a, a + g): region_gradient = 4g. The patch
// lowers the right column by x, so under each weight triple the error is
// 0.9x (max x, mean x/2, gradient x). With dynamic_mt 0.15 the thresholds end
// at 0.145 (g 0.2, K 0.8), 0.175 (g 0.275, K 1.1) and 0.205 (g 0.4, K 1.6).
TEST(TileScale, ThresholdSearchLoosensWithTheGradient)
{
    struct Case {
        std::string caption;
        double g, x;
        bool placed;
    };
    const std::vector<Case> cases = {
        {"smooth, error 0.135", 0.2, 0.15, true},      {"smooth, error 0.153", 0.2, 0.17, false},
        {"moderate, error 0.153", 0.275, 0.17, true},  {"moderate, error 0.189", 0.275, 0.21, false},
        {"steep, error 0.189", 0.4, 0.21, true},       {"steep, error 0.216", 0.4, 0.24, false},
    };
    for (const Case& c : cases) {
        auto workspace = small_workspace(2, 2, 2);
        const double a = 0.3;
        workspace->density_map = {{a, a + c.g}, {a, a + c.g}};
        const std::vector<SourceTile> tiles = uniform_tiles({a, a + c.g - c.x});
        workspace->patch_g[1].patch.push_back(make_patch(2, {0, 1, 0, 1}, 0));

        TestRecord run;
        const std::string console = run_pass(*workspace, 2, tiles, RunParameters(), &run);
        EXPECT_EQ(c.placed ? 1 : -1, workspace->cell_state[0][0]) << " in case " << c.caption;
        EXPECT_EQ(c.placed ? 1 : 0, workspace->patch_g[1].patch[0].use_count)
            << " in case " << c.caption;
        // Every threshold tried lies above 0.005, so each placement counts.
        EXPECT_EQ(c.placed ? 1 : 0, run.threshold_adjust_counts[1])
            << " in case " << c.caption;
        EXPECT_NE(std::string::npos, console.find("can tile:1\n")) << " in case " << c.caption;
    }
}

TEST(TileScale, PlacesTheBestPatchAndRecordsIt)
{
    auto workspace = small_workspace(4, 4, 2, 0.6);
    // Densities that are whole ink counts: tiles 0 and 1 at 0.6, tile 2 at 0.44.
    const std::vector<SourceTile> tiles = uniform_tiles({0.6, 0.6, 0.44});
    std::vector<Patch>& group = workspace->patch_g[1].patch;
    group.push_back(make_patch(2, {0, 0, 0, 0}, 0));
    group.push_back(make_patch(2, {1, 1, 1, 1}, 1));
    group.push_back(make_patch(2, {2, 2, 2, 2}, 2));
    // The top-left block wants 0.4: only the last patch comes close enough.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) workspace->density_map[r][c] = 0.4;

    const std::string console = run_pass(*workspace, 2, tiles);
    EXPECT_EQ(2, workspace->cell_tile[0][0]);
    EXPECT_EQ(2, workspace->cell_patch[1][1]);
    EXPECT_EQ(1, workspace->patch_scale_at[0][0]);
    EXPECT_EQ(-1, workspace->patch_scale_at[1][1]) << "only the top-left cell holds the scale";
    // The other three blocks: patches 0 and 1 are both exact; the earlier wins.
    EXPECT_EQ(0, workspace->cell_patch[0][2]);
    EXPECT_EQ(0, workspace->cell_patch[2][0]);
    EXPECT_EQ(0, workspace->cell_patch[3][3]);
    EXPECT_EQ(3, group[0].use_count);
    EXPECT_EQ(0, group[1].use_count);
    EXPECT_EQ(1, group[2].use_count);
    // 4 cells at 0.04 error, 12 at 0
    EXPECT_EQ("patch.size: 3\ndensity error: 0.01\nThe 2 scale uses 4 patches! \n"
              "4 patches adjust the matching threshold! \ncan tile:4\n",
              console);
}

TEST(TileScale, SkipsOnetileAndCoveredBlocksAndPartialEdges)
{
    auto workspace = small_workspace(5, 7, 2);
    const std::vector<SourceTile> tiles = uniform_tiles({0.5});
    workspace->patch_g[1].patch.push_back(make_patch(2, {0, 0, 0, 0}, 0));
    workspace->onetile[1][2] = 1;     // block at columns 2-3 of rows 0-1
    cover(*workspace, 3, 5, -1);      // block at columns 4-5 of rows 2-3

    const std::string console = run_pass(*workspace, 2, tiles);
    // Six whole blocks; two are not candidates.
    EXPECT_NE(std::string::npos, console.find("The 2 scale uses 4 patches! \n"));
    EXPECT_NE(std::string::npos, console.find("can tile:4\n"));
    EXPECT_EQ(-1, workspace->cell_state[0][2]);
    EXPECT_EQ(-1, workspace->cell_state[2][4]);
    for (int c = 0; c < 7; ++c) EXPECT_EQ(-1, workspace->cell_state[4][c]) << "bottom row " << c;
    for (int r = 0; r < 5; ++r) EXPECT_EQ(-1, workspace->cell_state[r][6]) << "right column " << r;
}

TEST(TileScale, EmptyGroupTilesNothingButCountsCandidates)
{
    auto workspace = small_workspace(4, 4, 2);
    EXPECT_EQ("patch.size: 0\nThe 2 scale uses 0 patches! \n0 patches adjust the matching "
              "threshold! \ncan tile:4\n",
              run_pass(*workspace, 2, uniform_tiles({0.5})));
}

TEST(TileScale, BlockWithoutSideMatchEndsTheSearchAtOnce)
{
    auto workspace = small_workspace(2, 3, 2);
    RunParameters settings;
    settings.dynamic_mt = 1e6;
    // Tile 0 has edge 0 everywhere, the covered right column carries edge 1.
    std::vector<SourceTile> tiles = uniform_tiles({0.5});
    tiles.push_back(synthetic_tile(1, 1, 1, 1, 0.5));
    workspace->patch_g[1].patch.push_back(make_patch(2, {0, 0, 0, 0}, 0));
    cover(*workspace, 0, 2, 1);
    cover(*workspace, 1, 2, 1);

    const std::string console = run_pass(*workspace, 2, tiles, settings);
    EXPECT_EQ(-1, workspace->cell_state[0][0]);
    EXPECT_NE(std::string::npos, console.find("uses 0 patches"));

    // With a matching neighbour the huge tolerance accepts at the first threshold.
    cover(*workspace, 0, 2, 0);
    cover(*workspace, 1, 2, 0);
    run_pass(*workspace, 2, tiles, settings);
    EXPECT_EQ(0, workspace->cell_tile[1][1]);
}

TEST(TileScale, BlockErrorDiffusionReachesTheFollowingBlocks)
{
    auto workspace = small_workspace(4, 6, 2, 0.5);
    RunParameters settings;
    settings.error_diffusion = true;
    const std::vector<SourceTile> tiles = uniform_tiles({0.4});
    workspace->patch_g[1].patch.push_back(make_patch(2, {0, 0, 0, 0}, 0));
    // Only the block at rows 0-1, columns 2-3 is free.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 6; ++c)
            if (r >= 2 || c < 2 || c >= 4) cover(*workspace, r, c, -1);

    run_pass(*workspace, 2, tiles, settings);
    ASSERT_EQ(0, workspace->cell_tile[0][2]);
    const double e = 0.1; // target above the tile: a positive error
    EXPECT_NEAR(0.5 + 0.4375 * e, workspace->density_map[0][4], 1e-12);  // right
    EXPECT_NEAR(0.5 + 0.1875 * e, workspace->density_map[3][0], 1e-12);  // below left
    EXPECT_NEAR(0.5 + 0.3125 * e, workspace->density_map[2][3], 1e-12);  // below
    EXPECT_NEAR(0.5 + 0.0625 * e, workspace->density_map[3][5], 1e-12);  // below right
    EXPECT_DOUBLE_EQ(0.5, workspace->density_map[0][0]);
    EXPECT_DOUBLE_EQ(0.5, workspace->density_map[1][2]) << "the placed block keeps its targets";
}
