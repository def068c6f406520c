/*
 * Runs merge_similar_patches on small tilings and checks that grid cells, class counts, use counts
 * and patch records change together, or stay as they were. MergeScene builds the workspace, tiles
 * and turn map; a test may alter them before run(), which performs the merge and returns its
 * console text, leaving the result in the scene. The last test builds its patches from the
 * built-in tiles instead and compares the edges of neighbouring cells before and after.
 */
#include "tiling/merge_patches.h"

#include "../tiles/built_in_tiles.h"
#include "regen_fixture.h"
#include "tiles/tile_rotation.h"
#include "tiling/regeneration.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <sstream>

namespace {

// Scale index 2 (4 x 4) on a 4 x 12 grid. Class 0 (W, records 0-3) and
// class 1 (C, records 4-7) are uniform patches with equal sides; W's
// record 0 covers block 0, C's record 4 block 1, and W's unused record 1
// (use count 0) covers block 2.
struct MergeScene {
    std::unique_ptr<TilingWorkspace> ws = regen_workspace(4, 12, 3);
    std::vector<SourceTile> tiles;
    std::map<int, int> turns; // every tile is its own quarter turn

    MergeScene(int w_times, double c_density)
    {
        // Both tiles carry edge 0 on all sides, so density alone tells them apart and their
        // placement cannot cause an edge mismatch.
        tiles.push_back(synthetic_tile(0, 0, 0, 0, 0.5));
        tiles.push_back(synthetic_tile(0, 0, 0, 0, c_density));
        // Id 2 is entered in advance for the tests that append a third tile.
        for (int t = 0; t < 3; ++t)
            turns[t] = t;
        PatchGroup& group = ws->patch_g[2];
        for (int k = 0; k < 8; ++k) {
            Patch p = uniform_patch(4, k < 4 ? 0 : 1, k, k / 4);
            // Records 0 and 4 carry all the uses of their classes, so class_times below must hold
            // the same two numbers.
            p.use_count = k == 0 ? w_times : (k == 4 ? 6 : 0);
            group.patch.push_back(p);
        }
        group.class_times = {{0, w_times}, {1, 6}};
        place(0, 0);
        place(1, 4);
        place(2, 1);
    }
    void place(int block, int index)
    {
        const Patch& p = ws->patch_g[2].patch[index];
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                ws->cell_state[y][4 * block + x] = 1;
                ws->cell_tile[y][4 * block + x] = p.tile[y][x];
                ws->cell_patch[y][4 * block + x] = p.index;
            }
        // The scale is entered at the block's top-left cell only, while state, tile and patch are
        // set in all 16 cells.
        ws->patch_scale_at[0][4 * block] = 2;
    }
    const Patch& by_index(int index) const
    {
        for (const Patch& p : ws->patch_g[2].patch)
            if (p.index == index)
                return p;
        throw std::runtime_error("no patch of that index");
    }
    std::string run()
    {
        std::ostringstream console;
        TestRecord record;
        record.console = &console;
        merge_similar_patches(*ws, record, tiles, {}, 2, RunParameters(), turns);
        return console.str();
    }
};

double density_of(const MergeScene& scene, int tile)
{
    return scene.tiles[tile].ink / tile_area;
}

} // namespace

TEST(MergeSimilarPatches, ThresholdDependsOnHowOftenTheClassWasUsed)
{
    struct Case {
        const char* caption;
        int times;
        double c_density;
        bool merged;
    };
    // The error is 0.8 times the density difference: 0.07 gives 0.056, 0.03 gives 0.024 and 0.12
    // gives 0.096. The limit is 0.08 for a class used 2 or 4 times and 0.04 for one used 6 times.
    const Case cases[] = {
        {"rare class, error 0.056 under 0.08", 2, 0.57, true},
        {"frequent class, error 0.056 over 0.04", 6, 0.57, false},
        {"frequent class, error 0.024 under 0.04", 6, 0.53, true},
        {"rare class, error 0.096 over 0.08", 4, 0.62, false},
    };
    for (const Case& c : cases) {
        MergeScene scene(c.times, c.c_density);
        const std::string console = scene.run();
        const PatchGroup& group = scene.ws->patch_g[2];
        EXPECT_EQ(c.merged ? 4 : 0, scene.ws->cell_patch[2][1]) << " in case " << c.caption;
        EXPECT_EQ(c.merged ? 1 : 0, scene.ws->cell_tile[3][3]) << " in case " << c.caption;
        // A merge moves the uses of class 0 to class 1 and keeps the total: with c.times = 2, the
        // counts 2 and 6 become 0 and 8.
        EXPECT_EQ(c.merged ? 0 : c.times, group.class_times.at(0)) << " in case " << c.caption;
        EXPECT_EQ(c.merged ? 6 + c.times : 6, group.class_times.at(1)) << " in case " << c.caption;
        EXPECT_EQ(c.merged ? 6 + c.times : 6, scene.by_index(4).use_count) << " in case " << c.caption;
        EXPECT_EQ(c.merged ? -1 : 0, scene.by_index(0).class_id) << " in case " << c.caption;
        // The member with use count 0 keeps its placement in block 2.
        EXPECT_EQ(1, scene.ws->cell_patch[1][9]) << " in case " << c.caption;
        EXPECT_EQ(0, scene.ws->cell_tile[1][9]) << " in case " << c.caption;
        EXPECT_EQ(0, scene.by_index(1).class_id) << " in case " << c.caption;
        EXPECT_NE(std::string::npos,
                  console.find(c.merged ? "change_number: 1\n" : "change_number: 0\n"))
            << " in case " << c.caption;
    }
}

TEST(MergeSimilarPatches, ConsoleOfOneMerge)
{
    MergeScene scene(2, 0.57);
    const std::string console = scene.run();
    const double delta = density_of(scene, 1) - density_of(scene, 0);
    std::ostringstream e;
    // Computed from the tiles' inks rather than from 0.57 - 0.5, as ink is counted in whole pixels
    // and the densities may be slightly off.
    e << 0.6 * delta + 0.2 * delta;
    EXPECT_EQ("\npost process to merge similar 2 scale patches.\n\n"
              " patch.size(): 8\n"
              " not zero size: 2\n"
              "2\n"
              "0\n"
              "change 0 1 " + e.str() + "\n"
              "2\n"
              " not zero size: 1\n"
              "change_number: 1\n",
              console);
}

TEST(MergeSimilarPatches, NoUsedClassChangesNothing)
{
    MergeScene scene(0, 0.5);
    // Zero and negative counts both mean unused. The two densities are equal, so an error of 0
    // would allow a merge if the classes counted as used.
    scene.ws->patch_g[2].class_times = {{0, 0}, {1, -1}};
    const std::string console = scene.run();
    EXPECT_EQ("\npost process to merge similar 2 scale patches.\n\n"
              " patch.size(): 8\n"
              " not zero size: 0\n"
              "2\n"
              " not zero size: 0\n"
              "change_number: 0\n",
              console);
    EXPECT_EQ(0, scene.ws->cell_patch[0][0]);
}

TEST(MergeSimilarPatches, ReplacementMustCarryTheSameBorderEdges)
{
    // Equal side ids, but C's left border carries edge 5 where W has 0.
    MergeScene scene(2, 0.57);
    scene.tiles.push_back(synthetic_tile(5, 5, 5, 5, 0.57)); // edge 5 whichever way it turns
    // All four members are changed so that none can stand in for W. Tile 2 has the density of tile
    // 1, so the error stays at 0.056, under the limit of 0.08, and the edge alone forbids the
    // merge.
    for (int k = 4; k < 8; ++k)
        scene.ws->patch_g[2].patch[k].tile[1][0] = 2;
    const std::string console = scene.run();
    EXPECT_EQ(0, scene.ws->cell_patch[2][1]);
    EXPECT_EQ(2, scene.ws->patch_g[2].class_times.at(0));
    EXPECT_NE(std::string::npos, console.find("change_number: 0\n"));
}

TEST(MergeSimilarPatches, RotatedSearchAppendsTheTurnedPatch)
{
    MergeScene scene(2, 0.53);
    PatchGroup& group = scene.ws->patch_g[2];
    // W's sides appear in class 1 only after a quarter turn.
    const int w_sides[4] = {1, 2, 3, 4};
    // One quarter turn moves entries 2, 0, 3 and 1 of c_sides to places 0 to 3, which gives W's 1,
    // 2, 3, 4.
    const int c_sides[4] = {2, 4, 1, 3};
    for (int k = 0; k < 8; ++k)
        for (int i = 0; i < 4; ++i)
            group.patch[k].side[i] = k < 4 ? w_sides[i] : c_sides[i];
    group.patch[5].tile[0][0] = 2; // marks the orientation of the turn
    // Tile 2 has the density of tile 1, so the marks do not change the errors.
    scene.tiles.push_back(synthetic_tile(0, 0, 0, 0, 0.53));
    // Records 4 and 5 tie on the error; the earlier one, record 4, is turned.
    group.patch[4].tile[0][1] = 2;
    const std::string console = scene.run();
    ASSERT_EQ(9u, group.patch.size());
    const Patch& turned = group.patch.back();
    // The turned copy is appended with the next index and takes over W's 2 uses. Record 4 keeps
    // its own 6, and class 1 rises to 8.
    EXPECT_EQ(8, turned.index);
    EXPECT_EQ(1, turned.class_id);
    EXPECT_EQ(2, turned.use_count);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(w_sides[i], turned.side[i]) << " in case side " << i;
    // tile[0][1] of record 4 lands at [2][0] after a counter-clockwise turn.
    EXPECT_EQ(2, scene.ws->cell_tile[2][0]);
    // An unturned copy would have tile 2 here, and a turned record 5 would have it at [3][0].
    EXPECT_EQ(1, scene.ws->cell_tile[0][1]);
    EXPECT_EQ(8, scene.ws->cell_patch[3][3]);
    EXPECT_EQ(0, group.class_times.at(0));
    EXPECT_EQ(8, group.class_times.at(1));
    EXPECT_EQ(6, scene.by_index(4).use_count);
    EXPECT_NE(std::string::npos, console.find("change_number: 1\n"));
}

TEST(MergeSimilarPatches, RealTilingStaysEdgeConsistent)
{
    const BuiltInTiles& set = built_in_tiles();
    const std::map<int, int> turns = rotation_maps(set.tiles).tiles;
    const RegenerationTiles facts = regeneration_tiles(set.tiles);
    auto ws = regen_workspace(4, 8, 3);
    PatchGroup& group = ws->patch_g[2];
    // The sequences must be enumerated before uniform_seq looks up their ids by four edge values.
    enumerate_sequences(group, 3);
    auto uniform_seq = [&](int e) { return group.sq_index.at({e, e, e, e}); };
    auto make = [&](int left, int bottom, int top, int right, double target, int index, int cls) {
        Patch p;
        p.rows = p.cols = 4;
        p.side[patch_left] = uniform_seq(left);
        p.side[patch_bottom] = uniform_seq(bottom);
        p.side[patch_top] = uniform_seq(top);
        p.side[patch_right] = uniform_seq(right);
        std::ostringstream console;
        EXPECT_TRUE(
            regenerate_patch(group, p, facts, 0.0, 1.0, std::vector<double>(16, target), console));
        p.index = index;
        p.class_id = cls;
        return p;
    };
    // Class 0: W in block 0, used once. Class 1: a patch that is W's
    // neighbour-to-be after a quarter turn. Class 2: X in block 1.
    Patch w = make(2, 0, 0, 2, 0.45, 0, 0);
    Patch later = make(2, 0, 0, 2, 0.47, 1, 1);
    // Three counter-clockwise turns move edge 2 from left and right to top and bottom. One more
    // turn restores the sides of W, so class 1 can replace W only when turned.
    Patch c = rotate_quarter(rotate_quarter(rotate_quarter(later, turns), turns), turns);
    // X's left edge 2 meets W's right edge 2. Its other sides carry edge 1, which no other patch
    // here has on its sides, so X finds no class to merge into.
    Patch x = make(2, 1, 1, 1, 0.8, 2, 2);
    w.use_count = 1;
    c.use_count = 5;
    x.use_count = 1;
    group.patch = {w, c, x};
    group.class_times = {{0, 1}, {1, 5}, {2, 1}};
    for (int block = 0; block < 2; ++block) {
        const Patch& p = block == 0 ? w : x;
        for (int yy = 0; yy < 4; ++yy)
            for (int xx = 0; xx < 4; ++xx) {
                ws->cell_state[yy][4 * block + xx] = 1;
                ws->cell_tile[yy][4 * block + xx] = p.tile[yy][xx];
                ws->cell_patch[yy][4 * block + xx] = p.index;
            }
        ws->patch_scale_at[0][4 * block] = 2;
    }
    // The tiling must be consistent before the merge, or the same check at the end would prove
    // nothing about it.
    ASSERT_EQ("", first_edge_mismatch(*ws, set.tiles));
    std::ostringstream log;
    TestRecord record;
    record.console = &log;
    merge_similar_patches(*ws, record, set.tiles, set.edges, 2, RunParameters(), turns);
    const std::string console = log.str();
    ASSERT_EQ(4u, group.patch.size()) << console;
    // c is a separate copy from the one in the group, so the expected tiles are worked out
    // independently of the merge.
    const Patch turned = rotate_quarter(c, turns);
    for (int yy = 0; yy < 4; ++yy)
        for (int xx = 0; xx < 4; ++xx) {
            EXPECT_EQ(turned.tile[yy][xx], ws->cell_tile[yy][xx]) << " at " << yy << "," << xx;
            EXPECT_EQ(x.tile[yy][xx], ws->cell_tile[yy][4 + xx]) << " at " << yy << "," << xx;
        }
    EXPECT_EQ(3, ws->cell_patch[0][0]);
    EXPECT_EQ("", first_edge_mismatch(*ws, set.tiles));
}
