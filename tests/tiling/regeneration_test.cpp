/*
 * Exercises the steps from uncovered target densities to new patches, each on its own. Target
 * blocks written into a workspace are gathered into regeneration_map, which counts equal quantised
 * patterns, and are then turned and averaged into the presets in sort_density. Further tests check
 * how a single tile is picked, how a patch is filled between fixed side sequences, and how presets
 * become numbered, turned patches. Hand-made flat tiles serve where the expected choice is worked
 * out by hand, the built-in tiles where whole patches must fit together.
 */
#include "tiling/regeneration.h"
#include "io/background_images.h"

#include "../support/temp_dir.h"
#include "../tiles/built_in_tiles.h"
#include "regen_fixture.h"
#include "tiles/tile_rotation.h"
#include "../support/patch_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

std::vector<double> uniform(int s, double v)
{
    return std::vector<double>(static_cast<size_t>(s) * s, v);
}

// Gathers a workspace of one s x s block holding `values`.
std::unique_ptr<TilingWorkspace> gather_one(int s, const std::vector<double>& values,
                                            std::string* console = nullptr)
{
    auto ws = regen_workspace(s, s, 3);
    RegenRecord run;
    set_block(*ws, 0, 0, s, values);
    std::ostringstream log;
    run.console = &log;
    gather_rest_boundaries(*ws, run, s);
    run.console = &std::cout;
    std::string text = log.str();
    if (console)
        *console = text;
    return ws;
}

// A 4 x 4 pattern v[y][x] = f(y, x).
template <typename F>
std::vector<double> pattern4(F f)
{
    // Row by row, so cell (y, x) is entry y * 4 + x, the layout set_block reads. Reading the 16
    // entries backwards is therefore a half turn.
    std::vector<double> p;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            p.push_back(f(y, x));
    return p;
}

} // namespace

TEST(GatherRestBoundaries, QuantisesToTheLadderWithTiesAndOutliersOnTheNearestRung)
{
    struct Case {
        const char* caption;
        double value;
        double expected;
    };
    const Case cases[] = {
        {"0.12 goes down", 0.12, 0.10},   {"0.13 goes up", 0.13, 0.15},
        {"midway goes down", 0.125, 0.10}, {"a rung stays", 0.45, 0.45},
        {"the top rung", 0.99, 1.0},      {"above 1 clamps", 1.3, 1.0},
        {"below 0 clamps", -0.2, 0.0},
    };
    for (const Case& c : cases) {
        auto ws = gather_one(2, uniform(2, c.value));
        // Keys of regeneration_map are the quantised patterns, so the rung can be read from the
        // key.
        ASSERT_EQ(1u, ws->regeneration_map.size()) << " in case " << c.caption;
        const std::vector<double>& key = ws->regeneration_map.begin()->first;
        for (double v : key)
            EXPECT_NEAR(c.expected, v, 1e-9) << " in case " << c.caption;
    }
}

TEST(GatherRestBoundaries, CountsEqualPatternsAndSkipsBlocksWithACoveredCell)
{
    auto ws = regen_workspace(2, 8, 3);
    RegenRecord run;
    set_block(*ws, 0, 0, 2, {0.2, 0.8, 0.2, 0.8});
    set_block(*ws, 0, 2, 2, {0.21, 0.79, 0.19, 0.81}); // same pattern once quantised
    set_block(*ws, 0, 4, 2, {0.2, 0.8, 0.2, 0.8});
    ws->cell_state[1][5] = 1;                          // third block not gathered
    set_block(*ws, 0, 6, 2, {0.5, 0.5, 0.5, 0.5});
    std::ostringstream log;
    run.console = &log;
    gather_rest_boundaries(*ws, run, 2);
    ASSERT_EQ(2u, ws->regeneration_map.size());
    int total = 0;
    for (const auto& entry : ws->regeneration_map)
        total += entry.second;
    EXPECT_EQ(3, total);
    // The first density tells the patterns apart: 0.5 is the flat block, seen once, and 0.2 the
    // pattern seen in the first two blocks. The third block has one covered cell and adds nothing.
    for (const auto& entry : ws->regeneration_map)
        EXPECT_EQ(entry.first[0] > 0.45 ? 1 : 2, entry.second) << " for pattern " << entry.first[0];
}

TEST(GatherRestBoundaries, FlatPatternsAreDropped)
{
    std::string console;
    auto ws = gather_one(4, uniform(4, 0.6), &console);
    // The pattern is counted but has no direction to turn by, so it reaches neither list and no
    // preset follows.
    EXPECT_EQ(1u, ws->regeneration_map.size());
    EXPECT_TRUE(ws->sort_density.empty());
    EXPECT_EQ("diagonal size 0\nhorizonal size 0\n", console);
}

// Presets average patterns cell by cell, which needs a common orientation. The eight directions
// must therefore come down to two: straight ramps falling to the right, and diagonals falling from
// the upper left corner.
TEST(GatherRestBoundaries, TurnsEveryDirectionToDensityFallingFromTheLeftOrUpperLeft)
{
    struct Case {
        const char* caption;
        std::vector<double> pattern;
        bool diagonal;
    };
    const Case cases[] = {
        {"rising right", pattern4([](int, int x) { return 0.2 + 0.2 * x; }), false},
        {"falling right", pattern4([](int, int x) { return 0.8 - 0.2 * x; }), false},
        {"rising down", pattern4([](int y, int) { return 0.2 + 0.2 * y; }), false},
        {"rising up", pattern4([](int y, int) { return 0.8 - 0.2 * y; }), false},
        {"rising to lower right", pattern4([](int y, int x) { return 0.2 + 0.1 * (x + y); }), true},
        {"rising to upper right", pattern4([](int y, int x) { return 0.5 + 0.1 * (x - y); }), true},
        {"rising to lower left", pattern4([](int y, int x) { return 0.5 + 0.1 * (y - x); }), true},
        {"rising to upper left", pattern4([](int y, int x) { return 0.8 - 0.1 * (x + y); }), true},
    };
    for (const Case& c : cases) {
        std::string console;
        auto ws = gather_one(4, c.pattern, &console);
        ASSERT_EQ(1u, ws->sort_density.size()) << " in case " << c.caption;
        const std::vector<double>& p = ws->sort_density[0].values;
        EXPECT_NE(std::string::npos,
                  console.find(c.diagonal ? "diagonal size 1\nhorizonal size 0\n"
                                          : "diagonal size 0\nhorizonal size 1\n"))
            << " in case " << c.caption;
        // Density never rises to the right, and for the diagonals never downwards.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x + 1 < 4; ++x)
                EXPECT_LE(p[y * 4 + x + 1], p[y * 4 + x] + 1e-9) << " in case " << c.caption;
        if (c.diagonal) {
            for (int y = 0; y + 1 < 4; ++y)
                EXPECT_LE(p[(y + 1) * 4], p[y * 4] + 1e-9) << " in case " << c.caption;
        }
        // A flat pattern would meet the checks above too. The inputs span 0.2 to 0.8, so the
        // corners should differ by about 0.6, well over 0.3.
        EXPECT_GT(p[0], p[15] + 0.3) << " in case " << c.caption;
    }
}

TEST(GatherRestBoundaries, RampRisingRightIsTurnedByAHalfTurn)
{
    auto ws = gather_one(4, pattern4([](int, int x) { return 0.2 + 0.2 * x; }));
    ASSERT_EQ(1u, ws->sort_density.size());
    const std::vector<double> expected = pattern4([](int, int x) { return 0.8 - 0.2 * x; });
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(expected[k], ws->sort_density[0].values[k], 1e-9) << " at " << k;
    EXPECT_EQ(1, ws->sort_density[0].weight);
}

TEST(GatherRestBoundaries, RowsRisingByMoreThan016AfterTheTurnAreDropped)
{
    struct Case {
        const char* caption;
        std::vector<double> row1; // the other rows fall 0.8, 0.6, 0.4, 0.2
        bool kept;
    };
    // The two changed rows sit on either side of the limit: 0.45 to 0.6 rises by 0.15 and stays,
    // 0.4 to 0.6 rises by 0.20 and drops the whole pattern.
    const Case cases[] = {
        {"plain fall", {0.8, 0.6, 0.4, 0.2}, true},
        {"rise of 0.15", {0.8, 0.45, 0.6, 0.2}, true},
        {"rise of 0.20", {0.8, 0.4, 0.6, 0.2}, false},
    };
    for (const Case& c : cases) {
        std::vector<double> p = pattern4([](int, int x) { return 0.8 - 0.2 * x; });
        for (int x = 0; x < 4; ++x)
            p[4 + x] = c.row1[x];
        auto ws = gather_one(4, p);
        EXPECT_EQ(c.kept ? 1u : 0u, ws->sort_density.size()) << " in case " << c.caption;
    }
    // The same jump in a ramp rising to the right is a fall once turned.
    std::vector<double> p = pattern4([](int, int x) { return 0.2 + 0.2 * x; });
    p[4] = 0.2, p[5] = 0.4, p[6] = 0.45, p[7] = 0.8; // 0.35 jump from 0.45 to 0.8
    // Half turned, this row reads 0.8, 0.45, 0.4, 0.2 from left to right. The limit is on rises,
    // so the large step down is allowed.
    EXPECT_EQ(1u, gather_one(4, p)->sort_density.size());
}

TEST(GatherRestBoundaries, SplitsIntoDensityBandsAndWeighsByOccurrences)
{
    const std::vector<double> a = pattern4([](int, int x) { return 0.2 + 0.2 * x; });   // mean 0.5
    const std::vector<double> b = pattern4([](int, int x) { return 0.25 + 0.15 * x + (x == 3 ? 0.05 : 0); }); // 0.25 .. 0.75
    const std::vector<double> c = pattern4([](int, int x) { return 0.1 + 0.1 * x; });   // mean 0.25
    auto ws = regen_workspace(4, 16, 3);
    RegenRecord run;
    set_block(*ws, 0, 0, 4, a);
    set_block(*ws, 0, 4, 4, b);
    set_block(*ws, 0, 8, 4, a);
    set_block(*ws, 0, 12, 4, c);
    std::ostringstream log;
    run.console = &log;
    gather_rest_boundaries(*ws, run, 4);
    const std::string console = log.str();
    // Each number counts the distinct patterns in one of five density bands, lowest first. Pattern
    // a occurs twice yet counts once, so the third band shows 2 for a and b.
    EXPECT_NE(std::string::npos, console.find("horizonal each size 1 0 2 0 0\n")) << console;
    EXPECT_EQ(std::string::npos, console.find("diagonal each size")) << console;
    // Empty bands add no preset, so band 3 is entry 1. Its first cell is (2 * 0.8 + 0.75) / 3 =
    // 0.783, since a weighs 2 for its two blocks and b weighs 1.
    ASSERT_EQ(2u, ws->sort_density.size());
    // Band 1 holds c alone: its turned pattern unweighted.
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(c[15 - k], ws->sort_density[0].values[k], 1e-9) << " at " << k;
    // Band 3: a occurred twice, b once; both half turned.
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR((2 * a[15 - k] + b[15 - k]) / 3, ws->sort_density[1].values[k], 1e-9)
            << " at " << k;
    // The last line is the weighted mean of band 3, closed by its weight sum.
    EXPECT_EQ(" 3\n", console.substr(console.size() - 3)) << console;
}

TEST(GatherRestBoundaries, AnalysisImagesOnlyOnTheFirstGathering)
{
    for (int first : {1, 0}) {
        // A new folder for each pass keeps images of the first pass from being found in the
        // second.
        TempDir dir;
        auto ws = regen_workspace(4, 4, 3);
        RegenRecord run;
        run.result_folder = dir.folder();
        set_block(*ws, 0, 0, 4, pattern4([](int, int x) { return 0.2 + 0.2 * x; }));
        run.first_gathering = first;
        std::ostringstream log;
        run.console = &log;
        gather_rest_boundaries(*ws, run, 4);
        // The existence checks below would otherwise race with the writing of the files.
        finish_background_images();  // the images queued on the pool
        EXPECT_EQ(first, run.first_gathering)
            << "the gathering leaves the switch to its caller";
        // The names carry the block size 4. The ramp's mean of 0.5 puts it in the third band,
        // hence hor_l3 is drawn and hor_l1 is not.
        const char* names[] = {"all_sup_4",   "all_sup_4_c",   "hor_4",         "hor_4_c",
                               "hor_l3_4",    "hor_l3_4_c",    "new_gathering_4", "new_gathering_4_c"};
        for (const char* name : names)
            EXPECT_EQ(first == 1, std::filesystem::exists(dir.folder() + name + ".png"))
                << " in case " << name << " first_gathering " << first;
        // Empty lists draw nothing.
        EXPECT_FALSE(std::filesystem::exists(dir.folder() + "dia_4.png"));
        EXPECT_FALSE(std::filesystem::exists(dir.folder() + "hor_l1_4.png"));
    }
}

TEST(RotatePattern, TurnsAQuarterBothWaysAndHalf)
{
    const std::vector<double> p = {1, 2, 3, 4}; // 1 2 / 3 4
    struct Case {
        const char* caption;
        PatternTurn turn;
        std::vector<double> expected;
    };
    const Case cases[] = {{"none", PatternTurn::none, {1, 2, 3, 4}},
                          {"quarter counter-clockwise", PatternTurn::quarter_ccw, {2, 4, 1, 3}},
                          {"half", PatternTurn::half, {4, 3, 2, 1}},
                          {"quarter clockwise", PatternTurn::quarter_cw, {3, 1, 4, 2}}};
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, rotate_pattern(p, c.turn)) << " in case " << c.caption;
    std::vector<double> q = pattern4([](int y, int x) { return y * 4 + x; });
    std::vector<double> turned = q;
    for (int k = 0; k < 4; ++k)
        turned = rotate_pattern(turned, PatternTurn::quarter_ccw);
    EXPECT_EQ(q, turned);
}

namespace {

// Flat facts of hand-made tiles: edges and widths per side, density.
struct FlatTile {
    // Ids in the order left, top, right, bottom: {0, 0, 1, 0} has edge 1 on its right.
    std::array<int, 4> edges;
    double width; // every side carries an edge of this width, centred
    double density;
};

RegenerationTiles flat_tiles(const std::vector<FlatTile>& list)
{
    RegenerationTiles t;
    for (const FlatTile& f : list) {
        t.edges.push_back(f.edges);
        t.widths.push_back({f.width, f.width, f.width, f.width});
        // An edge spans its width around the middle of a side of length 75: width 0.26 runs from
        // 75 * 0.37 = 27.75 to 75 * 0.63 = 47.25.
        float a = static_cast<float>(75 * (0.5 - f.width / 2));
        float b = static_cast<float>(75 * (0.5 + f.width / 2));
        t.to_a.push_back({a, a, a, a});
        t.to_b.push_back({b, b, b, b});
        t.length.push_back({75.f, 75.f, 75.f, 75.f});
        t.samples.push_back({101, 101, 101, 101});
        // The cast cuts off the fraction, so ink divided by the area can fall slightly short of
        // density. Exact checks should build on ink.
        t.ink.push_back(static_cast<int>(f.density * tile_area));
        t.density.push_back(f.density);
    }
    return t;
}

} // namespace

// Candidates must match the given ids and the width window. Beside a previous tile the smallest
// offset to it then decides, and density is compared only among those left.
TEST(PickEdgeTile, ConstraintsWidthsOffsetAndNearestDensityWithLowerIndexOnTies)
{
    const RegenerationTiles t = flat_tiles({
        {{0, 0, 0, 0}, 0.26, 0.25}, // 0
        {{0, 0, 1, 0}, 0.26, 0.75}, // 1
        {{0, 0, 0, 0}, 0.26, 0.75}, // 2
        {{1, 1, 1, 1}, 0.58, 0.50}, // 3: wide edges
        {{1, 0, 0, 0}, 0.58, 0.55}, // 4
    });
    struct Case {
        const char* caption;
        // Index of the tile already placed to the left or above, -1 for the first cell.
        int previous;
        EdgeCell cell;
        // Wanted edge ids, -1 where the side may carry any.
        int left, right, top, bottom;
        // lo and hi bound the edge width: 0.0 to 0.3 lets 0.26 through but not 0.58. target is the
        // density sought.
        double lo, hi, target;
        int expected;
    };
    // In the row case after tile 0, tile 3 has the wanted density 0.50 but an edge 0.58 wide
    // against 0.26. Tiles 0, 1 and 2 line up with offset 0 and all miss the density by 0.25, so
    // the lowest index wins.
    const Case cases[] = {
        {"nearest density", -1, EdgeCell::first, -1, -1, -1, -1, 0.0, 1.0, 0.45, 3},
        {"equal gaps take the lower index", -1, EdgeCell::first, 0, -1, 0, 0, 0.0, 0.5, 0.5, 0},
        {"constraint on the right", -1, EdgeCell::first, 0, 0, 0, 0, 0.0, 1.0, 0.7, 2},
        {"width window refuses wide edges", -1, EdgeCell::first, -1, -1, -1, -1, 0.0, 0.3, 0.5, 0},
        {"row: offset to the previous right side before density", 0, EdgeCell::first_row, -1, -1, -1, -1, 0.0, 1.0, 0.5, 0},
        {"row: exact offset ties stay together", 3, EdgeCell::first_row, -1, -1, -1, -1, 0.0, 1.0, 0.56, 4},
        {"column: offset to the tile above before density", 3, EdgeCell::first_column, -1, -1, -1, -1, 0.0, 1.0, 0.25, 3},
        {"nothing qualifies", -1, EdgeCell::first, 2, -1, -1, -1, 0.0, 1.0, 0.5, -1},
    };
    for (const Case& c : cases) {
        std::ostringstream console;
        EXPECT_EQ(c.expected, pick_edge_tile(c.previous, t, c.cell, c.left, c.right, c.top,
                                             c.bottom, c.lo, c.hi, c.target, console))
            << " in case " << c.caption;
    }
}

TEST(RegeneratePatch, InnerCellKeepsCandidatesWithin0001OfTheBestFitThenTakesTheNearestDensity)
{
    // 2 x 2 patch, left and top sequences of edge 0, right and bottom of
    // edge 1: only tiles 3 to 7 fit the inner cell (1, 1), and their fit to
    // the corner tiles (width 0.26) is twice their width difference.
    const RegenerationTiles t = flat_tiles({
        {{0, 0, 0, 0}, 0.26, 0.5},   // 0: corner (0, 0)
        {{0, 0, 1, 0}, 0.26, 0.5},   // 1: corner (0, 1)
        {{0, 0, 0, 1}, 0.26, 0.5},   // 2: corner (1, 0)
        {{5, 5, 1, 1}, 0.2612, 0.5}, // 3: fit 0.0024, dropped by the better 4
        {{5, 5, 1, 1}, 0.2605, 0.6}, // 4: fit 0.0010
        {{5, 5, 1, 1}, 0.2603, 0.7}, // 5: fit 0.0006, within 0.001 of 4: both stay
        {{5, 5, 1, 1}, 0.2640, 0.5}, // 6: fit 0.0080, worse than the best
        {{5, 5, 1, 1}, 0.2604, 0.52}, // 7: fit 0.0008, joins; nearest to 0.5
    });
    PatchGroup group = make_group(2);
    // Edge ids run from 0 to 5, hence 6. The 5 on the left and top of tiles 3 to 7 keeps them out
    // of the other three cells. It also differs from the neighbours' 0, so on those two sides the
    // inner cell goes by edge position, not by id.
    enumerate_sequences(group, 6);
    Patch p;
    p.rows = p.cols = 2;
    // Sides hold sequence ids, not edge ids, so a pair of edges is first looked up in sq_index.
    p.side[patch_left] = p.side[patch_top] = group.sq_index.at({0, 0});
    p.side[patch_right] = p.side[patch_bottom] = group.sq_index.at({1, 1});
    std::ostringstream console;
    ASSERT_TRUE(regenerate_patch(group, p, t, 0.0, 1.0, uniform(2, 0.5), console));
    EXPECT_EQ(0, p.tile[0][0]);
    EXPECT_EQ(1, p.tile[0][1]);
    EXPECT_EQ(2, p.tile[1][0]);
    // Tile 3 leaves when tile 4 beats it by 0.0014. Tiles 4, 5 and 7 remain, with densities 0.6,
    // 0.7 and 0.52 for a target of 0.5, so 7 wins, though the rejected 3 and 6 match the target
    // exactly.
    EXPECT_EQ(7, p.tile[1][1]);
    // Two tiles of side 75 make 150. Tiles 0, 1 and 2 share one density and so one ink count,
    // hence the factor 3.
    EXPECT_DOUBLE_EQ((3 * t.ink[0] + t.ink[7]) / (150.0 * 150.0), p.density);
}

TEST(SideOffsetDistance, ZeroForEqualEdgesAndRelativeOffsetOtherwise)
{
    const BuiltInTiles& set = built_in_tiles();
    const SourceTile& narrow = set.tiles[tile_index(0, 0, 0, 0, 0, 3)];
    const SourceTile& wide = set.tiles[tile_index(2, 2, 2, 2, 0, 3)];
    std::ostringstream same;
    EXPECT_EQ(0.0, side_offset_distance(narrow.sides[side_right], narrow.sides[side_left], same));
    // t0 0.45 -> 0.21 and t1 0.55 -> 0.79: (0.24 + 0.24) of the side length.
    EXPECT_NEAR(0.48,
                side_offset_distance(narrow.sides[side_bottom], wide.sides[side_top], same), 1e-5);
    EXPECT_EQ("", same.str());
    // A copy, so the shared tile set is not altered. Only the sample count changes: the distance
    // stays 0.48 and the difference is merely reported on the console.
    TileSide shorter = wide.sides[side_top];
    shorter.sample_count = 50;
    std::ostringstream differing;
    EXPECT_NEAR(0.48, side_offset_distance(narrow.sides[side_bottom], shorter, differing), 1e-5);
    EXPECT_EQ("Different size!\n", differing.str());
}

namespace {

struct RealGroup {
    PatchGroup group = make_group(4);
    int uniform_id[3] = {}; // sequence id of the uniform sequence of each edge
};

RealGroup real_group()
{
    RealGroup g;
    // Has to run before the lookups below, which need the sequences in sq_index.
    enumerate_sequences(g.group, 3);
    for (int e = 0; e < 3; ++e)
        g.uniform_id[e] = g.group.sq_index.at({e, e, e, e});
    return g;
}

// Inner sides agree and the outer tiles carry the patch's side sequences.
void expect_consistent(const PatchGroup& group, const Patch& p, const std::vector<SourceTile>& tiles,
                       const std::string& caption)
{
    expect_patch_consistent(group, p, tile_facts(tiles), caption);
}

} // namespace

TEST(RegeneratePatch, KeepsTheSidesFitsInsideAndFollowsTheTarget)
{
    const BuiltInTiles& set = built_in_tiles();
    const RegenerationTiles facts = regeneration_tiles(set.tiles);
    RealGroup g = real_group();
    Patch p;
    p.rows = p.cols = 4;
    p.side[patch_left] = g.uniform_id[2];
    p.side[patch_bottom] = g.uniform_id[0];
    p.side[patch_top] = g.uniform_id[1];
    p.side[patch_right] = g.uniform_id[2];
    // regenerate_patch sets tiles and density but must leave the class and the use count alone;
    // they are read back as 7 and 3 at the end.
    p.class_id = 7;
    p.use_count = 3;
    Patch light = p;
    Patch dark = p;
    std::ostringstream console;
    ASSERT_TRUE(regenerate_patch(g.group, light, facts, 0.0, 1.0, uniform(4, 0.2), console));
    ASSERT_TRUE(regenerate_patch(g.group, dark, facts, 0.0, 1.0, uniform(4, 0.8), console));
    expect_consistent(g.group, light, set.tiles, "light");
    expect_consistent(g.group, dark, set.tiles, "dark");
    int ink = 0;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            ink += set.tiles[light.tile[a][b]].ink;
    EXPECT_DOUBLE_EQ(ink / (300.0 * 300.0), light.density);
    EXPECT_LT(light.density + 0.2, dark.density);
    EXPECT_EQ(7, light.class_id);
    EXPECT_EQ(3, light.use_count);
}

TEST(GenerateNewPatches, FourTurnsPerClassWithIdsThatSkipHandedOutOnes)
{
    const BuiltInTiles& set = built_in_tiles();
    const std::map<int, int> turns = rotation_maps(set.tiles).tiles;
    RealGroup g = real_group();
    for (int i = 0; i < 2; ++i) {
        Patch p;
        p.rows = p.cols = 4;
        for (int k = 0; k < 4; ++k)
            p.side[k] = g.uniform_id[i];
        p.index = i;
        p.class_id = 0;
        p.use_count = 5;
        g.group.patch.push_back(p);
    }
    // N = 2, R = 2: plain ids would be 2, 3, 4, 5.
    g.group.class_ids = {3, 4};
    std::vector<DensityPreset> presets(2);
    presets[0].values = uniform(4, 0.3);
    presets[1].values = uniform(4, 0.7);
    std::vector<SupplementPatch> out;
    std::ostringstream console;
    generate_new_patches(g.group, out, set.tiles, turns, presets, console);
    EXPECT_EQ("Compute 2 patch_bounds!\nGenerate 16 new patches!\n", console.str());
    // 2 sources x 2 presets x 4 turns. The turns vary fastest, then the presets, then the sources,
    // so k / 4 numbers the new class and k / 8 the source.
    ASSERT_EQ(16u, out.size());
    // 2 is free; 3 and 4 are handed out already, so the second class takes 5 and the rest follow
    // on with 6 and 7.
    const int expected_ids[4] = {2, 5, 6, 7};
    for (size_t k = 0; k < out.size(); ++k) {
        const std::string caption = "record " + std::to_string(k);
        EXPECT_EQ(expected_ids[k / 4], out[k].patch.class_id) << " in case " << caption;
        EXPECT_EQ(static_cast<int>(k / 8), out[k].source) << " in case " << caption;
        EXPECT_EQ(0, out[k].patch.use_count) << " in case " << caption;
        expect_consistent(g.group, out[k].patch, set.tiles, caption);
    }
    EXPECT_EQ((std::set<int>{2, 3, 4, 5, 6, 7}), g.group.class_ids);
    // Consecutive records are quarter turns of each other.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(rotate_quarter(out[k].patch, turns).tile[0][0], out[k + 1].patch.tile[0][0]);
    // Records 0 and 4 are each the first of their four turns, from the same source with targets
    // 0.3 and 0.7, so only the target explains the gap.
    EXPECT_LT(out[0].patch.density + 0.2, out[4].patch.density);
}

TEST(GenerateNewPatches, NoPresetsGenerateNothing)
{
    const BuiltInTiles& set = built_in_tiles();
    RealGroup g = real_group();
    g.group.patch.resize(3);
    std::vector<SupplementPatch> out;
    std::ostringstream console;
    generate_new_patches(g.group, out, set.tiles, {}, {}, console);
    EXPECT_EQ("Compute 3 patch_bounds!\nGenerate 0 new patches!\n", console.str());
    EXPECT_TRUE(out.empty());
    // An id is taken only for a class that is really generated, so the set must stay empty.
    EXPECT_TRUE(g.group.class_ids.empty());
}
