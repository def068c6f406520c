/*
 * Tests fill_patch, which chooses tiles for a square patch whose four sides are given, aiming at a
 * target density per cell. The helpers build a group, look up the ids of the side sequences and
 * set up a patch with them; the fill then writes tiles and density into that patch and returns its
 * error. The tests recompute the error and density from the chosen tiles, replay the random draws,
 * and cover the cases that cannot be filled. Much depends on the random sequence: the same seed
 * and the same order of fills must give the same tiles.
 */
#include "patches/fill_patch.h"
#include "setup/random_sequence.h"
#include "synthetic_tiles.h"
#include "../support/patch_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

PatchGroup group_of(int m, int E)
{
    // The sequences must be enumerated before any side is looked up, because sequence_id reads the
    // index this fills. The edges in a side run from 0 to E - 1.
    PatchGroup g = make_group(m);
    enumerate_sequences(g, E);
    return g;
}

int sequence_id(const PatchGroup& g, const std::vector<int>& sequence)
{
    // A side that was not enumerated makes at() throw, so a mistyped case fails instead of running
    // with a wrong id.
    return g.sq_index.at(sequence);
}

Patch patch_with_sides(const PatchGroup& g, const std::vector<int>& left,
                       const std::vector<int>& bottom, const std::vector<int>& top,
                       const std::vector<int>& right)
{
    // Sides are stored as sequence ids, not as edge lists, so a patch belongs with the group it
    // was built from. The tiles are left for the fill to choose.
    Patch p;
    p.rows = p.cols = g.tiles_per_side;
    p.side[patch_left] = sequence_id(g, left);
    p.side[patch_bottom] = sequence_id(g, bottom);
    p.side[patch_top] = sequence_id(g, top);
    p.side[patch_right] = sequence_id(g, right);
    return p;
}

double fill_quietly(const PatchGroup& g, Patch& p, const TileFacts& facts,
                    const std::vector<double>& targets, RandomSequence& random)
{
    // Swallows the log for tests that check only the result. The random sequence is passed by
    // reference, so its draws carry on from one call to the next.
    std::ostringstream console;
    return fill_patch(g, p, facts, targets, random, console);
}


} // namespace

TEST(FillPatch, ResultsSatisfyTheirSidesAndInnerEdges)
{
    const TileFacts facts = spread_facts();
    struct Case {
        const char* caption;
        int m;
        std::vector<int> left, bottom, top, right;
        std::vector<double> targets; // one value repeated, or m*m values
    };
    const std::vector<Case> cases = {
        {"2x2 uniform edge 1", 2, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {0.4}},
        {"2x2 mixed sides", 2, {0, 2}, {1, 0}, {2, 2}, {0, 1}, {0.2, 0.5, 0.6, 0.3}},
        {"2x2 dark target", 2, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0.9}},
        {"4x4 uniform edge 2", 4, {2, 2, 2, 2}, {2, 2, 2, 2}, {2, 2, 2, 2}, {2, 2, 2, 2}, {0.22}},
        {"4x4 mixed sides", 4, {0, 1, 2, 0}, {2, 1, 0, 1}, {1, 1, 0, 2}, {2, 0, 0, 1}, {0.5}},
        {"8x8 two edges", 8, {0, 0, 0, 0, 0, 0, 0, 0}, {2, 2, 2, 2, 2, 2, 2, 2},
         {0, 0, 0, 0, 0, 0, 0, 0}, {2, 2, 2, 2, 2, 2, 2, 2}, {0.45}},
    };
    // One sequence serves all cases, so adding or reordering cases changes the draws, and with
    // them the tiles, of the cases that follow.
    RandomSequence random(11);
    for (const Case& c : cases) {
        const PatchGroup g = group_of(c.m, 3);
        Patch p = patch_with_sides(g, c.left, c.bottom, c.top, c.right);
        std::vector<double> targets = c.targets;
        if (targets.size() == 1)
            targets.assign(c.m * c.m, c.targets[0]);
        const double err = fill_quietly(g, p, facts, targets, random);
        expect_patch_consistent(g, p, facts, c.caption);

        // The returned error is the sum over the cells of |tile density - target|, with targets
        // read row by row. The patch density is the total ink over all pixels: a 2x2 patch has 150
        // * 150 = 22500 of them.
        double summed = 0;
        long long ink = 0;
        for (int i = 0; i < c.m; ++i)
            for (int j = 0; j < c.m; ++j) {
                summed += std::fabs(facts.density[p.tile[i][j]] - targets[i * c.m + j]);
                ink += facts.ink[p.tile[i][j]];
            }
        EXPECT_NEAR(summed, err, 1e-12) << " in case " << c.caption;
        EXPECT_DOUBLE_EQ(ink / (75.0 * c.m * 75.0 * c.m), p.density) << " in case " << c.caption;
    }
}

TEST(FillPatch, SameSeedGivesTheSameResult)
{
    const TileFacts facts = spread_facts();
    const PatchGroup g = group_of(4, 3);
    const std::vector<double> targets = {0.85, 0.85, 0.67, 0.49, 0.85, 0.67, 0.49, 0.31,
                                         0.67, 0.49, 0.31, 0.31, 0.49, 0.31, 0.31, 0.31};
    Patch first = patch_with_sides(g, {0, 1, 2, 0}, {2, 1, 0, 1}, {1, 1, 0, 2}, {2, 0, 0, 1});
    // Copied before the first fill, so both fills start from the same patch; each then gets a
    // sequence of its own with the same seed.
    Patch second = first;
    RandomSequence first_random(2024);
    const double err_first = fill_quietly(g, first, facts, targets, first_random);
    RandomSequence second_random(2024);
    const double err_second = fill_quietly(g, second, facts, targets, second_random);
    EXPECT_EQ(err_first, err_second);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(first.tile[i][j], second.tile[i][j]) << " at " << i << "," << j;
}

TEST(FillPatch, EqualErrorsKeepTheFirstAttempt)
{
    // One edge and two kinds of equal ink: every grid fits, every attempt
    // has error 0, and each cell draws its kind with one draw per cell.
    const TileFacts facts = synthetic_facts(1, 2, [](int, int, int, int, int) { return 2000; });
    // With a single edge the only side sequence is all zeros, and either tile fits in every cell.
    const PatchGroup g = group_of(2, 1);
    const std::vector<double> targets(4, 2000 / 5625.0);

    const unsigned seed = 5;
    RandomSequence draws(seed);
    std::vector<int> first_attempt, last_attempt;
    // Replays what the fill is expected to draw: 50 attempts of four cells, 200 draws in all, with
    // the tile taken as the draw modulo 2.
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::vector<int> grid;
        for (int cell = 0; cell < 4; ++cell)
            grid.push_back(draws.next() % 2);
        if (attempt == 0)
            first_attempt = grid;
        last_attempt = grid;
    }
    // Were the first and last grids alike, the final check could not tell keeping the first
    // attempt from replacing it on an equal error.
    ASSERT_NE(first_attempt, last_attempt) << "seed does not tell the attempts apart";

    Patch p = patch_with_sides(g, {0, 0}, {0, 0}, {0, 0}, {0, 0});
    RandomSequence random(seed);
    std::ostringstream console;
    const double err = fill_patch(g, p, facts, targets, random, console);
    const std::string log = console.str();
    EXPECT_EQ(0.0, err);
    EXPECT_EQ(" Final:  0  0.05\n", log);
    EXPECT_EQ(first_attempt, (std::vector<int>{p.tile[0][0], p.tile[0][1], p.tile[1][0], p.tile[1][1]}));
}

TEST(FillPatch, IncompleteTileListEndsWithoutLooping)
{
    // Only tiles with equal left and right edges: a patch whose left side is
    // edge 0 and right side edge 1 cannot be repaired.
    TileFacts facts;
    // Makes four tiles; edges, ink and density are parallel lists with the tile number as index. A
    // row of such tiles carries its left edge unchanged to the right side, so 0 can never become
    // 1.
    for (int e = 0; e < 2; ++e)
        for (int tb = 0; tb < 2; ++tb) {
            facts.edges.push_back({e, tb, e, tb});
            facts.ink.push_back(1000 + 100 * e);
            facts.density.push_back(facts.ink.back() / 5625.0);
        }
    const PatchGroup g = group_of(2, 2);
    Patch p = patch_with_sides(g, {0, 0}, {0, 0}, {0, 0}, {1, 1});
    const Patch before = p;
    RandomSequence random(3);
    // 10000 is the result for a patch that could not be filled. No real error comes near it: with
    // densities and targets between 0 and 1, four cells add up to at most 4. The patch keeps its
    // old density.
    EXPECT_EQ(10000.0, fill_quietly(g, p, facts, std::vector<double>(4, 0.2), random));
    EXPECT_EQ(before.density, p.density);
}

// Tables shared by a run of fills, as a preset's fills share them, give each
// fill what tables of its own give: the same tiles, errors, console lines
// and draws, whichever rounds earlier fills reached. Tables of another
// patch size leave the patch untouched.
TEST(FillPatch, SharedTablesFillAsTablesOfTheirOwn)
{
    const TileFacts facts = spread_facts();
    const PatchGroup g = group_of(4, 3);
    const std::vector<double> targets = {0.85, 0.85, 0.67, 0.49, 0.85, 0.67, 0.49, 0.31,
                                         0.67, 0.49, 0.31, 0.31, 0.49, 0.31, 0.31, 0.05};
    const std::vector<Patch> patches = {
        patch_with_sides(g, {0, 1, 2, 0}, {2, 1, 0, 1}, {1, 1, 0, 2}, {2, 0, 0, 1}),
        patch_with_sides(g, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}),
        patch_with_sides(g, {2, 2, 2, 2}, {1, 0, 2, 1}, {0, 2, 1, 0}, {1, 1, 1, 1}),
        patch_with_sides(g, {1, 2, 0, 2}, {0, 0, 1, 2}, {2, 2, 1, 0}, {0, 1, 2, 1}),
    };
    // Both sequences start alike and are not reset between fills, so a single extra draw on one
    // side would shift the fills after it.
    RandomSequence own_random(77);
    RandomSequence shared_random(77);
    PatchFillTables shared(facts, targets, 4);
    // Goes through the four patches twice, so the second pass meets shared tables that all of them
    // have already used.
    for (std::size_t k = 0; k < 2 * patches.size(); ++k) {
        // Fills work on copies; the list keeps the unfilled patches for the second pass and for
        // the check at the end.
        Patch own = patches[k % patches.size()];
        Patch with_shared = own;
        std::ostringstream own_console, shared_console;
        const double own_err = fill_patch(g, own, facts, targets, own_random, own_console);
        const double shared_err = fill_patch(g, with_shared, shared, shared_random, shared_console);
        EXPECT_EQ(own_err, shared_err) << "fill " << k;
        EXPECT_EQ(own_console.str(), shared_console.str()) << "fill " << k;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ(own.tile[i][j], with_shared.tile[i][j]) << "fill " << k;
    }
    // Equal next draws show that the last fill, too, took the same number of draws on both sides.
    EXPECT_EQ(own_random.next(), shared_random.next());

    // Tables for 2 tiles a side meet a patch of 4: the fill must report 10000 and leave density
    // and tiles as they were.
    PatchFillTables of_2x2(facts, std::vector<double>(4, 0.5), 2);
    Patch p = patches[0];
    const Patch before = p;
    std::ostringstream console;
    EXPECT_EQ(10000.0, fill_patch(g, p, of_2x2, shared_random, console));
    EXPECT_EQ(before.density, p.density);
    EXPECT_EQ(before.tile[0][0], p.tile[0][0]);
}
