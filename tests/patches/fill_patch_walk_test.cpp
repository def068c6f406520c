// fill_patch finds its candidates through tile masks; these tests hold it to
// the plain search it replaces: a walk over the whole tile list from the
// random start, testing every tile's density and edges in turn. Both must
// pick the same tiles and draw the same random numbers.
#include "patches/fill_patch.h"
#include "setup/random_sequence.h"
#include "synthetic_tiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The defaults are what plain_fill returns when no attempt ends with matching edges. The test
// compares error and tolerance with what fill_patch returns and prints, so they must agree with
// its result for a patch it gives up.
struct PlainFill {
    double error = 10000;
    std::vector<int> tiles; // row-major; empty when no attempt was repaired
    double tolerance = 0.05;
};

// Both arguments list the four edge ids in the same side order and are compared position by
// position: {0, 1, 2, 0} against {0, 2, 2, 1} gives 2.
int mismatches(const std::array<int, 4>& e, const int* required)
{
    int k = 0;
    for (int side = 0; side < 4; ++side)
        k += e[side] != required[side];
    return k;
}

// The search as a direct reading of its rules, with nothing precomputed.
PlainFill plain_fill(const PatchGroup& g, const Patch& patch, const TileFacts& facts,
                     const std::vector<double>& targets, RandomSequence& random)
{
    const int m = g.tiles_per_side;
    const int cells = m * m;
    const int count = static_cast<int>(facts.edges.size());
    const std::vector<int>& left = g.sq[patch.side[patch_left]];
    const std::vector<int>& top = g.sq[patch.side[patch_top]];
    const std::vector<int>& right = g.sq[patch.side[patch_right]];
    const std::vector<int>& bottom = g.sq[patch.side[patch_bottom]];
    // The tile farthest from a target has either the lowest or the highest density, so these two
    // give the widest distance. With densities from 0.1 to 0.8 and targets 0.4 and 1.0 it is 0.9;
    // a tolerance that large excludes no tile.
    const double lowest = *std::min_element(facts.density.begin(), facts.density.end());
    const double highest = *std::max_element(facts.density.begin(), facts.density.end());
    double widest = 0;
    for (int cell = 0; cell < cells; ++cell)
        widest = std::max({widest, std::fabs(targets[cell] - lowest),
                           std::fabs(targets[cell] - highest)});

    PlainFill best;
    // The attempts share one random stream, so a failed one still moves the stream for those after
    // it.
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::vector<int> tile(cells);
        for (int cell = 0; cell < cells; ++cell) {
            std::vector<int> nearest;
            // Tiles within 0.001 of the anchor count as equally near, and the anchor stays at the
            // distance that started the list. Of the distances 0.0300, 0.0295 and 0.0285, the
            // first two share a list, then the third, 0.0015 below the anchor, starts a new one.
            double anchor = 100;
            for (int j = 0; j < count; ++j) {
                const double d = std::fabs(targets[cell] - facts.density[j]);
                if (std::fabs(d - anchor) < 0.001) {
                    nearest.push_back(j);
                } else if (d < anchor) {
                    nearest = {j};
                    anchor = d;
                }
            }
            // A number is drawn even when the list holds one tile; skipping it would shift all
            // later draws.
            tile[cell] = nearest[random.next() % nearest.size()];
        }
        // What each cell's sides have to match: the patch's own sequence on the border, the facing
        // edge of the neighbouring tile inside.
        std::vector<std::array<int, 4>> req(cells);
        for (int cell = 0; cell < cells; ++cell) {
            const int row = cell / m;
            const int col = cell % m;
            req[cell][side_left] = col == 0 ? left[row] : facts.edges[tile[cell - 1]][side_right];
            req[cell][side_top] = row == 0 ? top[col] : facts.edges[tile[cell - m]][side_bottom];
            req[cell][side_right] =
                col == m - 1 ? right[row] : facts.edges[tile[cell + 1]][side_left];
            req[cell][side_bottom] =
                row == m - 1 ? bottom[col] : facts.edges[tile[cell + m]][side_top];
        }
        // An inner mismatch counts twice, once from each of its two cells, and a border mismatch
        // once. Only zero matters to the loop below.
        const auto total = [&] {
            int sum = 0;
            for (int cell = 0; cell < cells; ++cell)
                sum += mismatches(facts.edges[tile[cell]], req[cell].data());
            return sum;
        };

        double tol = 0.05;
        std::vector<bool> visited(cells, false);
        int visited_count = 0;
        bool changed = false;
        bool failed = false;
        while (total() > 0) {
            // A round ends when each cell has been visited once. A round without a replacement at
            // a tolerance that admits every density cannot be improved on, so the attempt is given
            // up; otherwise the next round allows 0.05 more.
            if (visited_count == cells) {
                if (!changed && tol >= widest) {
                    failed = true;
                    break;
                }
                visited.assign(cells, false);
                visited_count = 0;
                tol += 0.05;
                changed = false;
            }
            int row = 0;
            int col = 0;
            // A visited cell is drawn again, and each try costs two numbers, row before column.
            // Both the order and the retries are part of the stream being compared.
            do {
                row = random.next() % m;
                col = random.next() % m;
            } while (visited[row * m + col]);
            const int cell = row * m + col;
            const int k = mismatches(facts.edges[tile[cell]], req[cell].data());
            if (k > 0) {
                // The start is drawn only for a cell with a mismatch. The walk wraps round the
                // list, so with 243 tiles a start of 241 visits 241, 242, 0, 1 and so on.
                const int start = random.next() % count;
                for (int step = 0; step < count; ++step) {
                    const int cand = (start + step) % count;
                    // The first tile with strictly fewer mismatches wins, not the best one. Each
                    // replacement therefore lowers the total, which keeps the rounds from going on
                    // forever.
                    if (cand == tile[cell] || std::fabs(facts.density[cand] - targets[cell]) > tol ||
                        mismatches(facts.edges[cand], req[cell].data()) >= k)
                        continue;
                    const std::array<int, 4>& e = facts.edges[cand];
                    tile[cell] = cand;
                    // The cell's own requirements come from its neighbours and stay as they are;
                    // the neighbours' requirements must follow the new tile, or later visits and
                    // total() would use stale edges.
                    if (row > 0)
                        req[cell - m][side_bottom] = e[side_top];
                    if (col > 0)
                        req[cell - 1][side_right] = e[side_left];
                    if (row < m - 1)
                        req[cell + m][side_top] = e[side_bottom];
                    if (col < m - 1)
                        req[cell + 1][side_left] = e[side_right];
                    changed = true;
                    break;
                }
            }
            // The cell counts as visited even if no better tile was found; it gets another chance
            // in the next round, at a wider tolerance.
            visited[cell] = true;
            ++visited_count;
        }
        if (failed)
            continue;
        double err = 0;
        for (int cell = 0; cell < cells; ++cell)
            err += std::fabs(facts.density[tile[cell]] - targets[cell]);
        // The strict comparison keeps the earlier attempt when two have the same error.
        if (err < best.error) {
            best.error = err;
            best.tiles = tile;
            best.tolerance = tol;
        }
    }
    return best;
}

PatchGroup group_of(int m, int E)
{
    PatchGroup g = make_group(m);
    enumerate_sequences(g, E);
    return g;
}

// A patch whose four sides are the sequences with the given ids (taken
// modulo the number of sequences).
Patch patch_with_side_ids(const PatchGroup& g, int left, int bottom, int top, int right)
{
    Patch p;
    p.rows = p.cols = g.tiles_per_side;
    // The modulo keeps any non-negative id in range: among 81 sequences, id 100 would select
    // sequence 19.
    const int count = static_cast<int>(g.sq.size());
    p.side[patch_left] = left % count;
    p.side[patch_bottom] = bottom % count;
    p.side[patch_top] = top % count;
    p.side[patch_right] = right % count;
    return p;
}

// Tiles whose edges use only ids 0 and 1 although the sequences use three:
// sides with edge 2 cannot be matched, and such fills are given up.
TileFacts two_edge_facts()
{
    // Different edges can give the same value, which makes ties in density: l = r = 1 with t = b =
    // 0 adds 700, and so does t = 1 alone.
    return synthetic_facts(2, 5, [](int l, int t, int r, int b, int k) {
        return 900 + 350 * (l + 2 * t + r + 2 * b) + 150 * k;
    });
}

} // namespace

TEST(FillPatchWalk, MasksPickTheTilesOfThePlainWalk)
{
    struct Case {
        const char* caption;
        TileFacts facts; // tile counts around and on the 64-tile words
        int m;
        int E;           // edge ids of the side sequences
        int sides[4];    // sequence ids left, bottom, top, right
        std::vector<double> targets; // one value repeated, or m*m values
        unsigned seed;
    };
    const std::vector<Case> cases = {
        {"1x1, 243 tiles", spread_facts(), 1, 3, {2, 0, 1, 2}, {0.4}, 1},
        {"2x2 mixed targets", spread_facts(), 2, 3, {1, 5, 7, 3}, {0.2, 0.5, 0.6, 0.3}, 2},
        {"2x2, 64 tiles", spread_facts(2, 4), 2, 2, {0, 3, 1, 2}, {0.3}, 3},
        {"2x2 target beyond every tile", spread_facts(), 2, 3, {4, 4, 0, 8}, {1.0}, 4},
        {"4x4 gradient", spread_facts(), 4, 3, {17, 40, 66, 5},
         {0.85, 0.85, 0.67, 0.49, 0.85, 0.67, 0.49, 0.31, 0.67, 0.49, 0.31, 0.31, 0.49, 0.31,
          0.31, 0.31},
         5},
        {"4x4, 256 tiles", spread_facts(4, 1), 4, 4, {100, 7, 255, 31}, {0.45}, 6},
        {"4x4 dark", spread_facts(3, 2), 4, 3, {0, 80, 40, 12}, {0.05}, 7},
        {"4x4 unmatched edge ids", two_edge_facts(), 4, 3, {80, 80, 80, 80}, {0.5}, 8},
        {"4x4 partly unmatched", two_edge_facts(), 4, 3, {1, 3, 9, 0}, {0.5}, 9},
        {"8x8 uniform", spread_facts(), 8, 3, {0, 6560, 0, 6560}, {0.45}, 10},
    };
    for (const Case& c : cases) {
        const PatchGroup g = group_of(c.m, c.E);
        const Patch patch =
            patch_with_side_ids(g, c.sides[0], c.sides[1], c.sides[2], c.sides[3]);
        // A single target is spread over the patch, so the 8x8 case gets 64 equal values.
        std::vector<double> targets = c.targets;
        if (targets.size() == 1)
            targets.assign(c.m * c.m, c.targets[0]);

        // Both searches start from the same seed. One further draw from each shows whether they
        // left the stream at the same place, also where no patch was found.
        RandomSequence plain_random(c.seed);
        const PlainFill plain = plain_fill(g, patch, c.facts, targets, plain_random);
        const int plain_next = plain_random.next();

        RandomSequence random(c.seed);
        Patch filled = patch;
        std::ostringstream console;
        const double err = fill_patch(g, filled, c.facts, targets, random, console);
        EXPECT_EQ(plain_next, random.next()) << "other random draws in case " << c.caption;

        // The doubles are compared exactly, so fill_patch has to sum the errors in a way that
        // rounds like the plain loop.
        EXPECT_EQ(plain.error, err) << " in case " << c.caption;
        std::ostringstream line;
        // The printed error is the mean per tile: a total of 0.8 on a 4x4 patch prints as 0.05. A
        // 4x4 patch given up prints 10000 / 16 = 625.
        line << " Final:  " << plain.error / c.m / c.m << "  " << plain.tolerance << '\n';
        EXPECT_EQ(line.str(), console.str()) << " in case " << c.caption;
        // Without a repaired attempt there are no tiles to compare; the draws, the error and the
        // printed line have been checked by then.
        if (plain.tiles.empty())
            continue;
        std::vector<int> tiles;
        for (int row = 0; row < c.m; ++row)
            for (int col = 0; col < c.m; ++col)
                tiles.push_back(filled.tile[row][col]);
        EXPECT_EQ(plain.tiles, tiles) << " in case " << c.caption;
    }
}
