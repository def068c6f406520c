// regenerate_patch reads its candidates and offsets from an index of the
// tile set; these tests hold it to the plain scan over every tile: the same
// tiles, the same density and the same reports.
#include "tiling/regeneration.h"

#include "../tiles/built_in_tiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Relative offset between side ps of tile p and side qs of tile q: the gaps at the edge's two
// ends, added and divided by the length of p's side. Ends at 27.75 and 47.25 against 15.75 and
// 59.25 on a side of 75 give (12 + 12) / 75 = 0.32.
double plain_offset(const RegenerationTiles& t, int p, int ps, int q, int qs, std::ostream& out)
{
    // Unequal sample counts are only reported; the offset is still computed and the candidate
    // stays in the running.
    if (t.samples[p][ps] != t.samples[q][qs])
        out << "Different size!" << std::endl;
    const float db = std::fabs(t.to_b[p][ps] - t.to_b[q][qs]);
    const float da = std::fabs(t.to_a[p][ps] - t.to_a[q][qs]);
    return (db + da) / t.length[p][ps];
}

bool within(double w, double lo, double hi)
{
    // Both ends belong to the window, so a width equal to lo or hi passes.
    return w >= lo && w <= hi;
}

// An inner cell: every tile with the required right and bottom edges and
// widths in the window; those within 0.001 of the best running fit to the
// tiles above and before stay, and the nearest density wins.
int plain_inner(const RegenerationTiles& t, int above, int before, int right, int bottom,
                double lo, double hi, double target, std::ostream& out)
{
    std::vector<int> kept;
    // A start far above the relative offsets of tile sides, so the first tile that passes the
    // filters becomes the best fit.
    double best = 10000;
    for (int c = 0; c < static_cast<int>(t.edges.size()); ++c) {
        const std::array<int, 4>& e = t.edges[c];
        const std::array<double, 4>& w = t.widths[c];
        if ((right != -1 && e[side_right] != right) || (bottom != -1 && e[side_bottom] != bottom))
            continue;
        if (!within(w[side_left], lo, hi) || !within(w[side_top], lo, hi))
            continue;
        // An open right edge gets a window 0.01 wider at each end. With a required right edge the
        // width is not tested, because the side sequence has already fixed the edge. The bottom is
        // treated likewise.
        if (right == -1 && !within(w[side_right], lo - 0.01, hi + 0.01))
            continue;
        if (bottom == -1 && !within(w[side_bottom], lo - 0.01, hi + 0.01))
            continue;
        // The offsets come after all filters, since a refused tile must not add a report. Both
        // terms report in the same words, so the text does not depend on which one is evaluated
        // first.
        const double x = plain_offset(t, above, side_bottom, c, side_top, out) +
                         plain_offset(t, before, side_right, c, side_left, out);
        // The best fit moves only on a gain of more than 0.001. From 0.0024, a fit of 0.0010
        // clears the list and becomes the best; 0.0006 then joins while the best stays 0.0010, so
        // a later 0.0008 still joins and 0.0012 does not. The kept set therefore depends on the
        // scan order.
        if (x <= best) {
            if (best - x > 0.001) {
                kept.clear();
                best = x;
            }
            kept.push_back(c);
        }
    }
    // The strict comparison leaves equal density gaps to the lower index, and -1 remains when no
    // tile was kept.
    int nearest = -1;
    for (int c : kept)
        if (nearest == -1 ||
            std::fabs(t.density[c] - target) < std::fabs(t.density[nearest] - target))
            nearest = c;
    return nearest;
}

// The whole patch cell by cell; -1 tiles when some cell has no candidate.
std::vector<int> plain_refill(const PatchGroup& g, const Patch& patch, const RegenerationTiles& t,
                              double lo, double hi, const std::vector<double>& pattern,
                              std::ostream& out)
{
    // Cells are filled row by row, because each choice needs the tiles already placed above and
    // before it. The first row and column go through pick_edge_tile; the remaining cells use the
    // plain scan, which for a 2 x 2 patch is the cell (1, 1) alone.
    const int m = patch.rows;
    const std::vector<int>& left = g.sq[patch.side[patch_left]];
    const std::vector<int>& bottom = g.sq[patch.side[patch_bottom]];
    const std::vector<int>& top = g.sq[patch.side[patch_top]];
    const std::vector<int>& right = g.sq[patch.side[patch_right]];
    std::vector<int> chosen(m * m, -1);
    for (int d = 0; d < m; ++d)
        for (int b = 0; b < m; ++b) {
            // Only cells on the patch border are bound to a side sequence; -1 leaves that edge
            // open.
            const int T = d == 0 ? top[b] : -1;
            const int B = d == m - 1 ? bottom[b] : -1;
            const int L = b == 0 ? left[d] : -1;
            const int R = b == m - 1 ? right[d] : -1;
            const double target = pattern[d * m + b];
            int tile;
            if (d == 0 && b == 0)
                tile = pick_edge_tile(-1, t, EdgeCell::first, L, R, T, B, lo, hi, target, out);
            else if (d == 0)
                tile = pick_edge_tile(chosen[b - 1], t, EdgeCell::first_row, L, R, T, B, lo, hi,
                                      target, out);
            else if (b == 0)
                tile = pick_edge_tile(chosen[(d - 1) * m], t, EdgeCell::first_column, L, R, T, B,
                                      lo, hi, target, out);
            else
                tile = plain_inner(t, chosen[(d - 1) * m + b], chosen[d * m + b - 1], R, B, lo, hi,
                                   target, out);
            // An empty result stands for failure, and stopping here also ends the reports at the
            // failing cell.
            if (tile < 0)
                return {};
            chosen[d * m + b] = tile;
        }
    return chosen;
}

// Row-major targets that change by step from cell to cell: ramp(4, 0.1, 0.05) runs from 0.1 to
// 0.85.
std::vector<double> ramp(int m, double from, double step)
{
    std::vector<double> p;
    for (int d = 0; d < m; ++d)
        for (int b = 0; b < m; ++b)
            p.push_back(from + step * (d * m + b));
    return p;
}

} // namespace

TEST(RegeneratePatchIndex, PicksTheTilesOfThePlainScan)
{
    const RegenerationTiles built_in = regeneration_tiles(built_in_tiles().tiles);
    // One side of every tenth tile measured with fewer samples: the offsets
    // against it are reported, once per candidate as the scan meets it.
    RegenerationTiles mixed = built_in;
    // Tiles 0, 10, 20 and 30 change on sides 0, 2, 0 and 2; a multiple of ten never reaches an odd
    // side.
    for (std::size_t c = 0; c < mixed.samples.size(); c += 10)
        mixed.samples[c][c % 4] = 50;

    struct Case {
        // The tile set is held by reference, as the loop tells the mixed cases apart by address.
        // The side ids index the group's sequences directly, so they must exist for the given m.
        const char* caption;
        const RegenerationTiles& tiles;
        int m;
        int sides[4]; // sequence ids left, bottom, top, right over 3 edges
        double lo, hi;
        std::vector<double> pattern;
    };
    const std::vector<Case> cases = {
        {"2x2 uniform sides", built_in, 2, {0, 4, 8, 0}, 0.0, 1.0, ramp(2, 0.5, 0)},
        {"2x2 mixed sides, dark", built_in, 2, {1, 5, 6, 3}, 0.0, 1.0, ramp(2, 0.8, 0.02)},
        {"4x4 gradient", built_in, 4, {0, 40, 80, 13}, 0.0, 1.0, ramp(4, 0.1, 0.05)},
        {"4x4 light", built_in, 4, {67, 21, 3, 54}, 0.0, 1.0, ramp(4, 0.15, 0)},
        {"4x4 narrow width window", built_in, 4, {40, 40, 40, 40}, 0.2, 0.3, ramp(4, 0.5, 0)},
        {"4x4 window without tiles", built_in, 4, {0, 0, 0, 0}, 0.4, 0.45, ramp(4, 0.5, 0)},
        {"2x2 mixed sample counts", mixed, 2, {2, 7, 1, 5}, 0.0, 1.0, ramp(2, 0.3, 0.1)},
        {"4x4 mixed sample counts", mixed, 4, {11, 70, 25, 42}, 0.0, 1.0, ramp(4, 0.9, -0.05)},
    };
    for (const Case& c : cases) {
        // Sequences have the length m, so each case needs a group of its own size.
        PatchGroup g = make_group(c.m);
        enumerate_sequences(g, 3);
        Patch patch;
        patch.rows = patch.cols = c.m;
        for (int k = 0; k < 4; ++k)
            patch.side[k] = c.sides[k];

        std::ostringstream plain_console;
        const std::vector<int> plain =
            plain_refill(g, patch, c.tiles, c.lo, c.hi, c.pattern, plain_console);
        // The refill works on a copy, so both ways start from the same sides.
        Patch refilled = patch;
        std::ostringstream console;
        const bool made = regenerate_patch(g, refilled, c.tiles, c.lo, c.hi, c.pattern, console);
        EXPECT_EQ(plain_console.str(), console.str()) << " in case " << c.caption;
        // Two empty consoles would also be equal, so the mixed cases must prove that reports were
        // made.
        if (&c.tiles == &mixed) {
            EXPECT_NE("", console.str()) << "nothing reported in case " << c.caption;
        }
        // Success has to agree before tiles are compared: with no plain result there is nothing to
        // index. The reports were compared earlier, so they count for failing cases too.
        ASSERT_EQ(!plain.empty(), made) << " in case " << c.caption;
        if (!made)
            continue;
        double ink = 0;
        for (int d = 0; d < c.m; ++d)
            for (int b = 0; b < c.m; ++b) {
                EXPECT_EQ(plain[d * c.m + b], refilled.tile[d][b])
                    << " at " << d << "," << b << " in case " << c.caption;
                ink += c.tiles.ink[plain[d * c.m + b]];
            }
        // Exact equality is intended: the ink is a sum of whole numbers, divided by the patch
        // area, which is 22500 for m = 2.
        EXPECT_EQ(ink / (75.0 * c.m * 75.0 * c.m), refilled.density) << " in case " << c.caption;
    }
}
