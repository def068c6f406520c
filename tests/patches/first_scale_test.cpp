/*
 * Checks how the patches of the first scale are made: base_combinations builds side combinations
 * from a list of ids and keeps one per rotation class, then first_scale_patches gives each patch a
 * density level and a tile. The second step works on the patches left by the first, so the calls
 * must come in that order. The pairing of patches with levels is visible only in the log, which
 * the last test parses to work out the expected tile.
 */
#include "patches/first_scale.h"
#include "synthetic_tiles.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Sides = std::array<int, 4>; // left, top, right, bottom

// Goes round the patch in one direction, so that a quarter turn becomes a cyclic shift by one. The
// order of Patch::side itself does not have to allow this.
Sides lrtb(const Patch& p)
{
    return {p.side[patch_left], p.side[patch_top], p.side[patch_right], p.side[patch_bottom]};
}

// The same combination turned a quarter turn: top to left, right to top,
// bottom to right, left to bottom.
Sides turned(const Sides& s)
{
    return {s[1], s[2], s[3], s[0]};
}

// The sum does not depend on the order of the sides, so the four turns of a combination share one
// value. Multiplying as double avoids int overflow, which would begin at id 1291 with 32-bit int.
double cubes(const Patch& p)
{
    double sum = 0;
    for (int v : p.side)
        sum += static_cast<double>(v) * v * v;
    return sum;
}

} // namespace

TEST(BaseCombinations, OneRecordPerRotationClass)
{
    struct Case {
        const char* caption;
        int m;
        std::vector<int> ids;
    };
    // 0, 1, 11 would run together in concatenated keys ("1"+"11" = "11"+"1").
    const std::vector<Case> cases = {
        {"1*1 ids", 1, {0, 1, 2}}, {"4*4 ids", 4, {0, 40, 80}}, {"ids of one and two digits", 2, {0, 1, 11}}};
    for (const Case& c : cases) {
        PatchGroup g = make_group(c.m);
        std::ostringstream console;
        base_combinations(g, c.ids, console);
        const std::string log = console.str();
        EXPECT_NE(std::string::npos, log.find("The number of this scale's patch: 81\n"))
            << " in case " << c.caption;
        // Three ids on four sides give 3^4 = 81 combinations. A quarter turn either way leaves 3
        // unchanged and a half turn 9, so there are (81 + 3 + 9 + 3) / 4 = 24 classes.
        ASSERT_EQ(24u, g.patch.size()) << " in case " << c.caption;
        EXPECT_EQ(24u, g.patch1.size()) << " in case " << c.caption;

        std::set<Sides> kept;
        for (size_t i = 0; i < g.patch.size(); ++i) {
            const Patch& p = g.patch[i];
            EXPECT_EQ(c.m, p.rows) << " in case " << c.caption;
            if (i > 0) {
                EXPECT_LE(cubes(g.patch[i - 1]), cubes(p)) << " in case " << c.caption;
            }
            Sides s = lrtb(p);
            for (int quarter = 0; quarter < 4; ++quarter, s = turned(s))
                EXPECT_EQ(0u, kept.count(s)) << "two members of one class in case " << c.caption;
            // Inserted only after its turns were looked up, otherwise the patch would clash with
            // itself. Together with the count of 24, this shows that each class is present exactly
            // once.
            kept.insert(lrtb(p));
        }
        const int a = c.ids[0], b = c.ids[1];
        // Fixes which member stands for a class: of the four turns of three a and one b, the one
        // with b at the bottom stays.
        EXPECT_EQ(1u, kept.count({a, a, a, b})) << " in case " << c.caption;
        EXPECT_EQ(0u, kept.count({a, a, b, a})) << " in case " << c.caption;
    }
}

TEST(BaseCombinations, LogListsTheIds)
{
    PatchGroup g = make_group(2);
    std::ostringstream console;
    base_combinations(g, {0, 4, 8}, console);
    const std::string log = console.str();
    EXPECT_EQ(0u, log.find("Candidate number of each edge: 3\n0   4   8   \n"));
}

TEST(FirstScalePatches, EveryPatchTakesTheNearestTileOfItsSlotLevel)
{
    // Nine kinds per combination; kinds 0 and 1 carry equal ink, so the
    // lightest presets see a tie that the earlier tile must win.
    const int inks[9] = {800, 800, 1300, 1700, 2100, 2500, 2900, 3300, 3700};
    // The edges add at most 10 * 8 = 80 ink, less than the smallest step of 400 between unequal
    // kinds, so the kinds keep their order in each combination.
    const TileFacts facts = synthetic_facts(
        3, 9, [&](int l, int t, int r, int b, int k) { return inks[k] + 10 * (l + t + r + b); });
    std::vector<DensityPreset> presets;
    // The level computed below runs from 0 to 7, so patches are matched against 0.15 to 0.64.
    for (double v : {0.15, 0.22, 0.29, 0.36, 0.43, 0.50, 0.57, 0.64, 0.71, 0.78, 0.85, 0.90})
        presets.push_back({{v}, 1});

    PatchGroup g = make_group(1);
    enumerate_sequences(g, 3);
    std::ostringstream console;
    base_combinations(g, {0, 1, 2}, console);
    first_scale_patches(g, facts, presets, console);
    const std::string log = console.str();
    ASSERT_EQ(24u, g.patch.size());
    EXPECT_EQ(24, g.total_classes_num);

    for (int j = 0; j < 24; ++j) {
        const std::string caption = "patch " + std::to_string(j);
        // The spaces and colon after the number keep "bound 1" from matching "bound 11".
        const std::string bound = "bound " + std::to_string(j) + "  :";
        const size_t at = log.find(bound);
        ASSERT_NE(std::string::npos, at) << " in case " << caption;
        const int column = std::stoi(log.substr(at + bound.size()));
        // The zero-cost columns 16..23 go to the first eight patches and
        // count as level 0; columns 2L and 2L+1 are level L.
        if (j < 8) {
            EXPECT_EQ(16 + j, column) << " in case " << caption;
        }
        // Column 13 is level 6 with target 0.57; column 20 is level 0 with target 0.15.
        const int level = column < 16 ? column / 2 : 0;

        const Patch& p = g.patch[j];
        const Sides s = lrtb(p);
        int nearest = -1;
        for (int k = 0; k < 9; ++k) {
            // With one tile per side a sequence is a single edge, so the side ids serve directly
            // as edge ids.
            const int tile = tile_index(s[0], s[1], s[2], s[3], k, 3);
            const double v = presets[level].values[0];
            if (nearest < 0 || std::fabs(facts.density[tile] - v) < std::fabs(facts.density[nearest] - v))
                nearest = tile;
        }
        EXPECT_EQ(nearest, p.tile[0][0]) << " in case " << caption;
        EXPECT_EQ(j, p.class_id) << " in case " << caption;
        EXPECT_EQ(facts.ink[nearest] / 5625.0, p.density) << " in case " << caption;
    }
}
