/*
 * Checks the operations on tile patches: quarter turns, turns of the sides alone, filling a group
 * with turned copies, numbering the edge sequences, and three sort orders. The helpers supply a
 * small patch whose tiles and sides all differ, a tile map that closes after four turns, and views
 * of a patch that EXPECT_EQ can compare. The rotation tests come first in meaning too, since the
 * group test builds its expected sides with rotate_quarter.
 */
#include "workspace/patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

namespace {

// A true quarter-turn map: tiles 0..3 and 4..7 each form a cycle of four,
// so four turns of any tile give the tile back.
const std::map<int, int>& cyclic_turns()
{
    // Built once, on the first call; the tests then share the one map by reference.
    static const std::map<int, int> turns = [] {
        std::map<int, int> made;
        // The remainder closes each cycle: 3 maps to 0 and 7 maps to 4, while 0 maps to 1 and 4 to
        // 5.
        for (int base : {0, 4})
            for (int k = 0; k < 4; ++k)
                made[base + k] = base + (k + 1) % 4;
        return made;
    }();
    return turns;
}

// All four tiles and all four sides differ, so a tile or side moved to the wrong place shows up.
// The other fields get values of their own to show that they are carried along.
Patch two_by_two()
{
    Patch p;
    p.rows = p.cols = 2;
    p.tile[0][0] = 0;
    p.tile[0][1] = 5;
    p.tile[1][0] = 2;
    p.tile[1][1] = 7;
    p.side[patch_left] = 10;
    p.side[patch_bottom] = 11;
    p.side[patch_top] = 12;
    p.side[patch_right] = 13;
    p.density = 0.25;
    p.use_count = 3;
    p.class_id = 6;
    p.index = 9;
    return p;
}

// The order is that of the patch_ constants: left, bottom, top, right. The literal arrays in the
// tests below are written in it.
std::array<int, 4> sides(const Patch& p)
{
    return {p.side[0], p.side[1], p.side[2], p.side[3]};
}

// Shows only the rows x cols in use; expect_same_record looks at the full capacity.
std::vector<std::vector<int>> grid(const Patch& p)
{
    std::vector<std::vector<int>> g(p.rows, std::vector<int>(p.cols));
    for (int r = 0; r < p.rows; ++r)
        for (int c = 0; c < p.cols; ++c)
            g[r][c] = p.tile[r][c];
    return g;
}

void expect_same_record(const Patch& a, const Patch& b)
{
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_EQ(a.cols, b.cols);
    // Runs over the whole array, so cells outside rows x cols have to agree as well.
    for (int r = 0; r < patch_capacity; ++r)
        for (int c = 0; c < patch_capacity; ++c)
            EXPECT_EQ(a.tile[r][c], b.tile[r][c]) << " at " << r << "," << c;
    EXPECT_EQ(sides(a), sides(b));
    EXPECT_EQ(a.density, b.density);
    EXPECT_EQ(a.use_count, b.use_count);
    EXPECT_EQ(a.class_id, b.class_id);
    EXPECT_EQ(a.index, b.index);
}

} // namespace

TEST(RotateQuarter, TurnsGridCounterClockwiseMapsTilesAndMovesSides)
{
    const Patch start = two_by_two();
    const Patch turned = rotate_quarter(start, cyclic_turns());

    // Top-right goes to top-left, top-left to bottom-left; every tile is
    // replaced by its own quarter turn.
    const std::vector<std::vector<int>> expected = {{6, 4}, {1, 3}};
    // The start is 0 5 over 2 7. Turned, the right column 5, 7 becomes the top row and the left
    // column 0, 2 the bottom row; the map then makes 6 4 over 1 3.
    EXPECT_EQ(expected, grid(turned));
    // The old top 12 is now left, the old left 10 bottom, the old right 13 top and the old bottom
    // 11 right.
    EXPECT_EQ((std::array<int, 4>{12, 10, 13, 11}), sides(turned));
    EXPECT_EQ(start.density, turned.density);
    EXPECT_EQ(start.use_count, turned.use_count);
    EXPECT_EQ(start.class_id, turned.class_id);
    EXPECT_EQ(start.index, turned.index);

    // Three more turns make four in all, which must restore the tiles as well as the sides.
    Patch back = turned;
    for (int k = 0; k < 3; ++k)
        back = rotate_quarter(back, cyclic_turns());
    expect_same_record(start, back);
}

TEST(RotateQuarter, SingleTileIsReplacedAndUnmappedTileBecomesZero)
{
    Patch single;
    single.rows = single.cols = 1;
    single.tile[0][0] = 3;
    single.side[patch_left] = 0;
    single.side[patch_bottom] = 1;
    single.side[patch_top] = 2;
    single.side[patch_right] = 1;
    const Patch turned = rotate_quarter(single, cyclic_turns());
    EXPECT_EQ(0, turned.tile[0][0]);
    EXPECT_EQ((std::array<int, 4>{2, 0, 1, 1}), sides(turned));

    // Tile 3 above turns into 0, which is also what a missing entry gives. Turning 6 into 7 shows
    // that the map is really used.
    single.tile[0][0] = 6;
    EXPECT_EQ(7, rotate_quarter(single, cyclic_turns()).tile[0][0]);

    single.tile[0][0] = 42; // no entry in the map
    EXPECT_EQ(0, rotate_quarter(single, cyclic_turns()).tile[0][0]);
}

// Only exactly 90, 180 and 270 move the sides. Other angles are not reduced to a quarter turn, so
// 360 and -90 leave the patch as it is, just like 45.
TEST(TurnSides, PermutesOnlyTheSides)
{
    struct Case {
        std::string caption;
        int angle;
        std::array<int, 4> sides; // left, bottom, top, right
    };
    const std::vector<Case> cases = {
        {"0 degrees", 0, {10, 11, 12, 13}},
        {"45 degrees", 45, {10, 11, 12, 13}},
        {"90 degrees", 90, {12, 10, 13, 11}},
        {"180 degrees", 180, {13, 12, 11, 10}},
        {"270 degrees", 270, {11, 13, 10, 12}},
        {"360 degrees", 360, {10, 11, 12, 13}},
        {"-90 degrees", -90, {10, 11, 12, 13}},
    };
    const Patch start = two_by_two();
    for (const auto& c : cases) {
        const Patch turned = turn_sides(start, c.angle);
        EXPECT_EQ(c.sides, sides(turned)) << " in case " << c.caption;
        // The tiles stay put even when the sides move, unlike in rotate_quarter.
        EXPECT_EQ(grid(start), grid(turned)) << " in case " << c.caption;
    }
}

TEST(CompleteGroup, AddsThreeTurnsSortsByClassAndReindexes)
{
    PatchGroup group = make_group(2);
    Patch a = two_by_two();
    a.class_id = 1;
    a.density = 0.75;
    Patch b = two_by_two();
    b.class_id = 0;
    b.density = 0.5;
    b.use_count = 0;
    b.tile[0][0] = 4;
    b.side[patch_right] = 20;
    // Class 1 is put in before class 0, so the result is in order only if the group is really
    // sorted.
    group.patch = {a, b};

    complete_group(group, cyclic_turns());

    ASSERT_EQ(8u, group.patch.size());
    for (size_t i = 0; i < group.patch.size(); ++i) {
        const Patch& p = group.patch[i];
        EXPECT_EQ(static_cast<int>(i), p.index);
        // Four patches to a class: places 0 to 3 hold class 0 and places 4 to 7 hold class 1.
        EXPECT_EQ(static_cast<int>(i / 4), p.class_id) << " at " << i;
    }
    // Each class holds its base patch and exactly its three turns.
    for (const Patch& base : {b, a}) {
        std::vector<std::array<int, 4>> expected;
        Patch turned = base;
        // The first entry is the base itself, followed by its three turns; the turn made in the
        // last round is not used.
        for (int k = 0; k < 4; ++k) {
            expected.push_back(sides(turned));
            turned = rotate_quarter(turned, cyclic_turns());
        }
        std::vector<std::array<int, 4>> found;
        for (const Patch& p : group.patch)
            if (p.class_id == base.class_id) {
                found.push_back(sides(p));
                EXPECT_EQ(base.density, p.density);
                EXPECT_EQ(base.use_count, p.use_count);
            }
        // The order of the four turns within a class is left open, so both lists are sorted before
        // they are compared.
        std::sort(expected.begin(), expected.end());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(expected, found) << " in class " << base.class_id;
    }
}

// With three choices for each of m edges there are 3^m sequences. The id reads a sequence as a
// number in base 3, so (1, 1, 1, 1) has id 27 + 9 + 3 + 1 = 40.
TEST(Sequences, EnumeratesEveryEdgeSequenceInLexicographicOrder)
{
    struct Case {
        std::string caption;
        int m;
        size_t count;
        int uniform_edge_1_id; // id of (1, 1, ..., 1)
    };
    const std::vector<Case> cases = {
        {"m = 1", 1, 3, 1},
        {"m = 2", 2, 9, 4},
        {"m = 4", 4, 81, 40},
        {"m = 8", 8, 6561, 3280},
    };
    for (const auto& c : cases) {
        PatchGroup group = make_group(c.m);
        EXPECT_EQ(3, group.side_choices_lr) << " in case " << c.caption;
        EXPECT_EQ(3, group.side_choices_tb) << " in case " << c.caption;
        EXPECT_EQ(c.m, group.tiles_per_side) << " in case " << c.caption;
        EXPECT_TRUE(group.sq.empty() && group.patch.empty() && group.choose_sq.empty())
            << " in case " << c.caption;

        enumerate_sequences(group, 3);
        ASSERT_EQ(c.count, group.sq.size()) << " in case " << c.caption;
        EXPECT_EQ(c.count, group.sq_index.size()) << " in case " << c.caption;
        EXPECT_EQ(c.uniform_edge_1_id, group.sq_index.at(std::vector<int>(c.m, 1)))
            << " in case " << c.caption;
        for (size_t q = 0; q < group.sq.size(); ++q) {
            ASSERT_EQ(static_cast<size_t>(c.m), group.sq[q].size()) << " in case " << c.caption;
            // sq_index is the inverse of sq: looking up sequence q has to give q back.
            EXPECT_EQ(static_cast<int>(q), group.sq_index.at(group.sq[q])) << " in case " << c.caption;
            if (q > 0) {
                // Strictly rising neighbours also rule out duplicates.
                EXPECT_LT(group.sq[q - 1], group.sq[q]) << " in case " << c.caption;
            }
        }
    }
    PatchGroup pairs = make_group(2);
    enumerate_sequences(pairs, 3);
    // The first edge counts most: 5 = 1 * 3 + 2 gives (1, 2), not (2, 1).
    EXPECT_EQ((std::vector<int>{1, 2}), pairs.sq[5]);
}

TEST(Orders, SortAscendingByClassDensityAndSideCubes)
{
    // Sets only the fields that the three orders sort by.
    auto patch = [](int class_id, double density, std::array<int, 4> s) {
        Patch p;
        p.class_id = class_id;
        p.density = density;
        std::copy(s.begin(), s.end(), p.side);
        return p;
    };
    // Cubes of sides in the thousands exceed 32-bit integers: 2000^3 = 8e9.
    const std::vector<Patch> start = {
        patch(2, 0.30, {2000, 0, 0, 0}),
        patch(0, 0.90, {1500, 0, 0, 0}),
        patch(1, 0.10, {10, 10, 10, 10}),
        patch(3, 0.50, {1000, 1000, 1000, 1000}),
    };

    // The sorts work in place, so each gets its own copy of the same start.
    std::vector<Patch> by_class = start;
    sort_by_class(by_class);
    std::vector<Patch> by_density = start;
    sort_by_density(by_density);
    std::vector<Patch> by_cubes = start;
    sort_by_side_cubes(by_cubes);

    auto classes = [](const std::vector<Patch>& ps) {
        std::vector<int> ids;
        for (const Patch& p : ps)
            ids.push_back(p.class_id);
        return ids;
    };
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), classes(by_class));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 0}), classes(by_density));
    // The sums of cubes are 4000 for class 1, 3.375e9 for class 0, 4e9 for class 3 and 8e9 for
    // class 2. Plain sums of the sides would put class 3 last, with 4000 against 2000.
    EXPECT_EQ((std::vector<int>{1, 0, 3, 2}), classes(by_cubes));
}
