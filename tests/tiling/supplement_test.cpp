/*
 * Checks the step that tries candidate patches on the empty blocks of a grid, adopts the classes
 * used often enough and lays their placements. Scene builds the grid, the tiles and the existing
 * patch set; a test supplies candidates, calls Scene::run and inspects the real grids, the
 * candidates' use counts, the patch group or the console text. Placements are made on trial first
 * and reach the real grids only for adopted classes. A test that expects untouched grids must take
 * a snapshot before the run.
 */
#include "tiling/supplement.h"

#include "regen_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>

namespace {

// A 4 x 8 grid for side 2: rows 0-1 covered, rows 2-3 four empty blocks.
// The tile above block k carries bottom edge k, so a candidate takes block
// k only if its top row carries top edge k.
//   tiles 0..9   top edge = index, density 0.5
//   tiles 10..13 bottom edge k = index - 10 (the covered row above)
struct Scene {
    std::unique_ptr<TilingWorkspace> ws = regen_workspace(4, 8, 2);
    RegenRecord record;
    std::vector<SourceTile> tiles;
    std::unique_ptr<CellGrid<int>> state, tile, patch, scale; // grids before the call

    Scene()
    {
        // Left and right edges are all 0, so blocks made of these tiles fit side by side and the
        // top edge alone decides where one can go.
        for (int e = 0; e < 10; ++e)
            tiles.push_back(synthetic_tile(0, e, 0, 0, 0.5));
        for (int k = 0; k < 4; ++k)
            tiles.push_back(synthetic_tile(0, 0, 0, k, 0.5));
        for (int c = 0; c < 8; ++c) {
            ws->cell_state[0][c] = ws->cell_state[1][c] = 1;
            ws->cell_tile[0][c] = 10;
            ws->cell_tile[1][c] = 10 + c / 2;
        }
        // Existing set: class 0 never used, class 1 used once.
        for (int k = 0; k < 8; ++k) {
            // Tile 9 has top edge 9 while the covered row shows only edges 0 to 3, so the existing
            // patches fit none of the empty blocks.
            Patch p = uniform_patch(2, 9, k, k / 4);
            p.use_count = k == 5 ? 2 : 0;
            ws->patch_g[1].patch.push_back(p);
        }
        record.start_tolerance = 0.15;
    }
    void snapshot()
    {
        // The four pointers are null until this runs, and grids_unchanged dereferences them, so
        // the snapshot has to come first.
        state = std::make_unique<CellGrid<int>>(ws->cell_state);
        tile = std::make_unique<CellGrid<int>>(ws->cell_tile);
        patch = std::make_unique<CellGrid<int>>(ws->cell_patch);
        scale = std::make_unique<CellGrid<int>>(ws->patch_scale_at);
    }
    bool grids_unchanged() const
    {
        return *state == ws->cell_state && *tile == ws->cell_tile && *patch == ws->cell_patch &&
               *scale == ws->patch_scale_at;
    }
    bool block_empty(int k) const
    {
        for (int y = 2; y < 4; ++y)
            for (int x = 2 * k; x < 2 * k + 2; ++x)
                if (ws->cell_state[y][x] != -1 || ws->cell_tile[y][x] != -1 ||
                    ws->cell_patch[y][x] != -1)
                    return false;
        // The scale is recorded only in the top-left cell of a block, so one cell is enough here.
        return ws->patch_scale_at[2][2 * k] == -1;
    }
    int run(std::vector<SupplementPatch>& candidates, std::string* console = nullptr)
    {
        std::ostringstream log;
        record.console = &log;
        int adopted = supplement_and_retile(*ws, record, 2, tiles, candidates);
        // The record outlives this call but `log` does not; without the reset its console pointer
        // would dangle.
        record.console = &std::cout;
        std::string text = log.str();
        if (console)
            *console = text;
        return adopted;
    }
};

// A class of four candidates, record r of one tile repeated.
std::vector<SupplementPatch> candidate_class(int class_id, const std::vector<int>& tiles)
{
    // The list is as long as `tiles`, so a caller can pass fewer than four and add records of its
    // own. The index starts at 0 and is renumbered on adoption.
    std::vector<SupplementPatch> list;
    for (int t : tiles)
        list.push_back({uniform_patch(2, t, 0, class_id), 0});
    return list;
}

} // namespace

TEST(SupplementAndRetile, EmptyListReportsAndAdoptsNothing)
{
    Scene scene;
    scene.snapshot();
    std::vector<SupplementPatch> none;
    std::string console;
    EXPECT_EQ(0, scene.run(none, &console));
    EXPECT_EQ("No new supplement patches!\n", console);
    EXPECT_TRUE(scene.grids_unchanged());
    EXPECT_EQ(0, scene.record.threshold_adjust_counts[1]);
}

TEST(SupplementAndRetile, ClassUsedTwiceIsDroppedAndTheRealGridsStayUntouched)
{
    Scene scene;
    scene.snapshot();
    // Tiles 0 and 1 take blocks 0 and 1, while the two records of tile 9 fit nowhere. The class
    // ends with two uses, one short of the three that get it adopted in the next test.
    std::vector<SupplementPatch> candidates = candidate_class(100, {0, 1, 9, 9});
    EXPECT_EQ(0, scene.run(candidates));
    EXPECT_TRUE(scene.grids_unchanged());
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(scene.block_empty(k)) << " in case block " << k;
    const int uses[4] = {1, 1, 0, 0};
    // The trial writes its use counts into the caller's candidates, and they stay there even when
    // the class is dropped.
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(uses[r], candidates[r].patch.use_count) << " in case record " << r;
    EXPECT_EQ(8u, scene.ws->patch_g[1].patch.size());
}

TEST(SupplementAndRetile, ClassUsedThreeTimesIsAdoptedWholeAndLaidWithExactConsole)
{
    Scene scene;
    std::vector<SupplementPatch> candidates = candidate_class(100, {0, 1, 2, 9});
    std::string console;
    // The result counts adopted records, including the fourth, which was never placed; only three
    // blocks are laid.
    EXPECT_EQ(4, scene.run(candidates, &console));
    const PatchGroup& group = scene.ws->patch_g[1];
    ASSERT_EQ(12u, group.patch.size());
    for (int r = 0; r < 4; ++r) {
        const Patch& p = group.patch[8 + r];
        // Adopted records are appended in order after the eight existing ones, and the index
        // equals the position in the group. The cell_patch values below refer to it.
        EXPECT_EQ(8 + r, p.index) << " in case record " << r;
        EXPECT_EQ(100, p.class_id) << " in case record " << r;
        EXPECT_EQ(r < 3 ? 1 : 0, p.use_count) << " in case record " << r;
    }
    for (int k = 0; k < 3; ++k) {
        const std::string caption = "block " + std::to_string(k);
        for (int y = 2; y < 4; ++y)
            for (int x = 2 * k; x < 2 * k + 2; ++x) {
                EXPECT_EQ(1, scene.ws->cell_state[y][x]) << " in case " << caption;
                EXPECT_EQ(k, scene.ws->cell_tile[y][x]) << " in case " << caption;
                EXPECT_EQ(8 + k, scene.ws->cell_patch[y][x]) << " in case " << caption;
            }
        EXPECT_EQ(1, scene.ws->patch_scale_at[2][2 * k]) << " in case " << caption;
        EXPECT_EQ(-1, scene.ws->patch_scale_at[3][2 * k + 1]) << " in case " << caption;
    }
    EXPECT_TRUE(scene.block_empty(3));
    // Class 0 of the existing set was never used: its last three turns drop out.
    const int classes[8] = {0, -1, -1, -1, 1, 1, 1, 1};
    // Dropped records keep their slots and only get class -1, so later indices do not shift. Class
    // 1 stays whole because one of its records was used.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(classes[k], group.patch[k].class_id) << " in case existing " << k;
    EXPECT_EQ(3, scene.record.threshold_adjust_counts[1]);

    std::ostringstream error;
    // Half of 5625 is not a whole ink count, so the tile density is slightly off 0.5. Streaming
    // the difference gives it the same number format as the console text.
    error << std::fabs(2813 / 5625.0 - 0.5);
    // The pairs (3,1), (3,3) and (3,5) are the bottom-right cells of blocks 0 to 2.
    EXPECT_EQ("dynamic match threshold: 0.1499(3,1)\n"
              "dynamic match threshold: 0.1499(3,3)\n"
              "dynamic match threshold: 0.1499(3,5)\n"
              "add sup!\n"
              "before used 1\n"
              "patch_g[p_scale].patch size:8\n"
              "1\n"
              "sup_patch 0 is used!\n"
              "sup_patch 1 is used!\n"
              "sup_patch 2 is used!\n"
              "sup_patch 3 is used!\n"
              "density error: " + error.str() + "\n"
              "At present the set has 12 patches and 4 available patches!\n"
              "Add 4 patches and Retiling 3 patches of 2 scale!\n"
              "3 patches adjust the matching threshold! \n"
              "can tile:4\n",
              console);
}

TEST(SupplementAndRetile, TrialNeighboursCountButDroppedPlacementsLeaveTheirBlocksEmpty)
{
    Scene scene;
    // Block 0 goes to a lone record whose right edge is 7; of the adopted
    // class the first record for block 1 has left edge 8 and must yield to
    // the one with left edge 7.
    scene.tiles.push_back(synthetic_tile(0, 0, 7, 0, 0.5)); // 14
    scene.tiles.push_back(synthetic_tile(7, 1, 0, 0, 0.5)); // 15
    scene.tiles.push_back(synthetic_tile(8, 1, 0, 0, 0.5)); // 16
    auto two_columns = [](int left, int right, int class_id) {
        // Both columns are filled with `right` first and the left one is then overwritten, so the
        // two outer edges can be chosen separately.
        Patch p = uniform_patch(2, right, 0, class_id);
        p.tile[0][0] = p.tile[1][0] = left;
        return SupplementPatch{p, 0};
    };
    std::vector<SupplementPatch> candidates = candidate_class(100, {9, 9, 9});
    candidates.insert(candidates.begin(), two_columns(0, 14, 100));
    candidates.push_back(two_columns(16, 1, 104));
    candidates.push_back(two_columns(15, 1, 104));
    candidates.push_back({uniform_patch(2, 2, 0, 104), 0});
    candidates.push_back({uniform_patch(2, 3, 0, 104), 0});
    std::string console;
    EXPECT_EQ(4, scene.run(candidates, &console));
    // Record 0 takes block 0 and shows edge 7 to block 1, so record 4 with left edge 8 fails there
    // and record 5 fits. Records 6 and 7 take blocks 2 and 3. Class 100 has one use and is
    // dropped; class 104 has three.
    const int uses[8] = {1, 0, 0, 0, 0, 1, 1, 1};
    for (int r = 0; r < 8; ++r)
        EXPECT_EQ(uses[r], candidates[r].patch.use_count) << " in case record " << r;
    EXPECT_TRUE(scene.block_empty(0));
    EXPECT_EQ(15, scene.ws->cell_tile[2][2]);
    // The trial placement is laid as it was, without matching again: with block 0 now empty,
    // record 4 would fit here and come first.
    EXPECT_EQ(9, scene.ws->cell_patch[2][2]); // the second adopted record
    EXPECT_EQ(11, scene.ws->cell_patch[3][7]);
    // The retiling count is 4 because it includes the dropped placement in block 0.
    EXPECT_NE(std::string::npos, console.find("Add 4 patches and Retiling 4 patches of 2 scale!\n"));
}

TEST(SupplementAndRetile, FirstQualifyingCandidateWinsOverABetterLaterOne)
{
    Scene scene;
    scene.tiles.push_back(synthetic_tile(0, 0, 0, 0, 0.42)); // 14: error 0.048, under 0.1499
    std::vector<SupplementPatch> candidates = {{uniform_patch(2, 14, 0, 100), 0},
                                               {uniform_patch(2, 0, 0, 104), 0}};
    // Both tiles have top edge 0 and fit block 0. The second is almost exact on the 0.5 target,
    // yet the earlier one is taken because it already passes the threshold.
    scene.run(candidates);
    EXPECT_EQ(1, candidates[0].patch.use_count);
    EXPECT_EQ(0, candidates[1].patch.use_count);
}
