#include "patches/fill_patch.h"

#include "setup/run_parameters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <vector>

namespace {

constexpr int attempts = 50;
constexpr int max_cells = 8 * 8;

// Per-call working state on the stack: the attempt loops allocate nothing.
struct Search {
    int tile[max_cells];        // current tile per cell number (row * m + column)
    int required[max_cells][4]; // required edge ids left, top, right, bottom
    int mismatch[max_cells];    // sides of the cell's tile differing from required
    int total_mismatch = 0;     // sum of mismatch over the cells
    std::uint64_t visited = 0;  // the set V of cells done in this round, bit per cell number
    int visited_count = 0;      // size of V
};

// rand() % n for the cell draws: a mask when n is a power of two (the
// patch sides 1, 2, 4 and 8), which leaves out a division on every draw of
// the redraw loop, the hottest of the search.
struct CellDraw {
    int n;
    int mask; // n - 1 when n is a power of two, else -1

    explicit CellDraw(int side) : n(side), mask((side & (side - 1)) == 0 ? side - 1 : -1) {}
    int operator()(int value) const { return mask >= 0 ? value & mask : value % n; }
};

// The cell of the first pair of draws ahead (row, then column) that is not
// in `visited`; draws the numbers up to it. The pairs are tested a batch at
// a time without a branch per pair, since whether a pair lands on a
// visited cell is a coin toss no branch predictor can learn.
int draw_unvisited(const CellDraw& draw, std::uint64_t visited, RandomSequence& random)
{
    constexpr int batch = 4;
    for (;;) {
        const std::uint32_t* word = random.ahead(2 * batch);
        int cell[batch];
        unsigned open = 0;
        for (int i = 0; i < batch; ++i) {
            cell[i] = draw(static_cast<int>(word[2 * i] >> 1)) * draw.n +
                      draw(static_cast<int>(word[2 * i + 1] >> 1));
            open |= static_cast<unsigned>((~visited >> cell[i]) & 1) << i;
        }
        if (open != 0) {
            const int first = __builtin_ctz(open);
            random.skip(2 * first + 2);
            return cell[first];
        }
        random.skip(2 * batch);
    }
}

// x % d by a multiplication (Lemire's fastmod): exact for every 32-bit x
// and divisor d >= 1, and several times shorter than a division on the
// chain from one draw to the next scan.
class Remainder {
public:
    explicit Remainder(std::uint32_t d) : d_(d), inverse_(~std::uint64_t{0} / d + 1) {}
    std::uint32_t of(std::uint32_t x) const
    {
        __extension__ using Wide = unsigned __int128;
        return static_cast<std::uint32_t>((static_cast<Wide>(inverse_ * x) * d_) >> 64);
    }

private:
    std::uint64_t d_;
    std::uint64_t inverse_;
};

inline int count_mismatch(const std::array<int, 4>& edges, const int* required)
{
    return (edges[0] != required[0]) + (edges[1] != required[1]) + (edges[2] != required[2]) +
           (edges[3] != required[3]);
}

void refresh_mismatch(Search& s, const TileFacts& facts, int cell)
{
    s.total_mismatch -= s.mismatch[cell];
    s.mismatch[cell] = count_mismatch(facts.edges[s.tile[cell]], s.required[cell]);
    s.total_mismatch += s.mismatch[cell];
}

// Sets one required side of a cell; only that side's term of its mismatch
// count can change.
inline void require_side(Search& s, const TileFacts& facts, int cell, int side, int edge)
{
    const int own = facts.edges[s.tile[cell]][side];
    const int change = (own != edge) - (own != s.required[cell][side]);
    s.required[cell][side] = edge;
    s.mismatch[cell] += change;
    s.total_mismatch += change;
}

// The initial-fill candidates of every cell: the tiles nearest to its
// target (ties within 0.001 of the nearest distance found so far). They
// depend only on the target, so they are listed once per distinct target
// instead of once per attempt.
struct CandidatePools {
    std::vector<int> tiles;  // the lists of all cells, one after the other
    int start[max_cells];    // start[cell]: first entry of the cell's list
    int size[max_cells];     // size[cell]: length of the cell's list
};

void list_candidates(CandidatePools& pools, const TileFacts& facts,
                     const std::vector<double>& targets, int cells)
{
    const int tile_count = static_cast<int>(facts.edges.size());
    std::vector<int>& pool = pools.tiles;
    for (int cell = 0; cell < cells; ++cell) {
        const double T = targets[cell];
        int same = -1;
        for (int earlier = 0; earlier < cell && same < 0; ++earlier)
            if (targets[earlier] == T)
                same = earlier;
        if (same >= 0) {
            pools.start[cell] = pools.start[same];
            pools.size[cell] = pools.size[same];
            continue;
        }
        pools.start[cell] = static_cast<int>(pool.size());
        double anchor = 100;
        for (int j = 0; j < tile_count; ++j) {
            const double d = std::fabs(T - facts.density[j]);
            if (std::fabs(d - anchor) < 0.001) {
                pool.push_back(j);
            } else if (d < anchor) {
                pool.resize(pools.start[cell]);
                pool.push_back(j);
                anchor = d;
            }
        }
        pools.size[cell] = static_cast<int>(pool.size()) - pools.start[cell];
    }
}

// Beyond this tolerance every tile passes the density test, so a whole
// round without a change means the repair can make no further progress.
double widest_tolerance(const TileFacts& facts, const std::vector<double>& targets, int cells)
{
    double widest = 0;
    const auto [lowest, highest] = std::minmax_element(facts.density.begin(), facts.density.end());
    for (int cell = 0; cell < cells; ++cell)
        widest = std::max({widest, std::fabs(targets[cell] - *lowest),
                           std::fabs(targets[cell] - *highest)});
    return widest;
}

// The side sequences of the patch: edge ids along each outer side.
struct OuterSides {
    const std::vector<int>& left;
    const std::vector<int>& top;
    const std::vector<int>& right;
    const std::vector<int>& bottom;
};

// One random candidate per cell (one draw per cell, in cell order), then
// the required sides: outer ones from the sequences, inner ones from the
// neighbouring tiles of this fill.
void initial_fill(Search& s, const CandidatePools& pools, const TileFacts& facts,
                  const OuterSides& outer, int m, RandomSequence& random)
{
    const int cells = m * m;
    for (int cell = 0; cell < cells; ++cell)
        s.tile[cell] = pools.tiles[pools.start[cell] + random.next() % pools.size[cell]];

    for (int cell = 0; cell < cells; ++cell) {
        const int row = cell / m;
        const int col = cell % m;
        int* req = s.required[cell];
        req[side_left] = col == 0 ? outer.left[row] : facts.edges[s.tile[cell - 1]][side_right];
        req[side_top] = row == 0 ? outer.top[col] : facts.edges[s.tile[cell - m]][side_bottom];
        req[side_right] =
            col == m - 1 ? outer.right[row] : facts.edges[s.tile[cell + 1]][side_left];
        req[side_bottom] =
            row == m - 1 ? outer.bottom[col] : facts.edges[s.tile[cell + m]][side_top];
    }
    s.total_mismatch = 0;
    for (int cell = 0; cell < cells; ++cell) {
        s.mismatch[cell] = count_mismatch(facts.edges[s.tile[cell]], s.required[cell]);
        s.total_mismatch += s.mismatch[cell];
    }
}

// Sets of tiles as bit masks over the tile indices, 64 tiles a word.
using Word = std::uint64_t;

// The tiles within the tolerance of one repair round of one target, and
// per side and edge id the tiles carrying that edge there. A round's
// tolerance is the same in every attempt (0.05 plus 0.05 per round, summed
// in that order), so the mask of a target is built once per round reached
// and shared by all attempts and all cells of that target.
class TileMasks {
public:
    TileMasks(const TileFacts& facts, const std::vector<double>& targets, int cells)
        : facts_(facts), words_((static_cast<int>(facts.edges.size()) + 63) / 64)
    {
        for (int cell = 0; cell < cells; ++cell) {
            int same = -1;
            for (int earlier = 0; earlier < cell && same < 0; ++earlier)
                if (targets[earlier] == targets[cell])
                    same = earlier;
            if (same >= 0) {
                target_of_cell_[cell] = target_of_cell_[same];
            } else {
                target_of_cell_[cell] = static_cast<int>(targets_.size());
                targets_.push_back(targets[cell]);
            }
        }
        rounds_.resize(targets_.size());

        int highest_edge = -1;
        for (const std::array<int, 4>& e : facts.edges)
            highest_edge = std::max({highest_edge, e[0], e[1], e[2], e[3]});
        edge_ids_ = highest_edge + 1;
        edge_masks_.assign(static_cast<std::size_t>(4) * edge_ids_ * words_, 0);
        for (std::size_t j = 0; j < facts.edges.size(); ++j)
            for (int side = 0; side < 4; ++side)
                if (facts.edges[j][side] >= 0)
                    edge_masks_[(side * edge_ids_ + facts.edges[j][side]) * words_ + j / 64] |=
                        Word{1} << (j % 64);
        none_.assign(words_, 0);
    }

    int words() const { return words_; }

    // The tiles within `tol` (the tolerance of round `round`) of the
    // cell's target: those whose |density - target| > tol is false.
    const Word* within(int cell, int round, double tol)
    {
        std::vector<Round>& rounds = rounds_[target_of_cell_[cell]];
        if (round >= static_cast<int>(rounds.size()))
            rounds.resize(round + 1);
        Round& r = rounds[round];
        if (!r.built) {
            const double target = targets_[target_of_cell_[cell]];
            r.mask.assign(words_, 0);
            for (std::size_t j = 0; j < facts_.edges.size(); ++j)
                if (!(std::fabs(facts_.density[j] - target) > tol))
                    r.mask[j / 64] |= Word{1} << (j % 64);
            r.built = true;
        }
        return r.mask.data();
    }

    // The tiles whose edge on `side` is `edge`.
    const Word* with_edge(int side, int edge) const
    {
        if (edge < 0 || edge >= edge_ids_)
            return none_.data();
        return edge_masks_.data() + (side * edge_ids_ + edge) * words_;
    }

private:
    struct Round {
        bool built = false;
        std::vector<Word> mask;
    };

    const TileFacts& facts_;
    int words_;
    std::vector<double> targets_;            // the distinct targets
    int target_of_cell_[max_cells] = {};     // cell -> index in targets_
    std::vector<std::vector<Round>> rounds_; // [target][round]
    int edge_ids_ = 0;                       // edge ids 0..edge_ids_-1 occur
    std::vector<Word> edge_masks_;           // [side][edge id][word]
    std::vector<Word> none_;                 // the empty set
};

// The tiles that differ from four required sides in fewer than k of them,
// given per side the tiles matching it (a, b, c, d): at least 5 - k matches.
inline Word fewer_mismatches(Word a, Word b, Word c, Word d, int k)
{
    switch (k) {
    case 1:
        return a & b & c & d;
    case 2:
        return (a & b & (c | d)) | (c & d & (a | b));
    case 3:
        return (a & (b | c | d)) | (b & (c | d)) | (c & d);
    case 4:
        return a | b | c | d;
    default:
        return k > 4 ? ~Word{0} : 0;
    }
}

// The first tile of `within` from `start` on, going round the tile list,
// that differs from the required sides (given per side as the tiles
// matching it: a, b, c, d) in fewer than K of them and is not `current`;
// -1 when there is none. K is a template argument so that each word costs
// only its few bit operations.
template <int K>
int first_candidate(const Word* within, const Word* a, const Word* b, const Word* c, const Word* d,
                    int words, int start, int current)
{
    const auto candidates = [&](int w) {
        return within[w] & fewer_mismatches(a[w], b[w], c[w], d[w], K);
    };
    const auto first_in = [current](Word bits, int w) {
        for (; bits != 0; bits &= bits - 1)
            if (const int cand = w * 64 + __builtin_ctzll(bits); cand != current) return cand;
        return -1;
    };
    // The start word from the start bit, the words after it, the words
    // before it, and the start word below the start bit.
    const int first_word = start / 64;
    const Word from_start = ~Word{0} << (start % 64);
    if (const int found = first_in(candidates(first_word) & from_start, first_word); found >= 0)
        return found;
    for (int w = first_word + 1; w < words; ++w)
        if (const Word bits = candidates(w); bits != 0)
            if (const int found = first_in(bits, w); found >= 0) return found;
    for (int w = 0; w < first_word; ++w)
        if (const Word bits = candidates(w); bits != 0)
            if (const int found = first_in(bits, w); found >= 0) return found;
    return first_in(candidates(first_word) & ~from_start, first_word);
}

// Replaces the tile of `cell` by the first candidate (from a random start,
// going round the tile list) within the round's tolerance of the target that
// lowers the cell's mismatch count, and passes its sides on to the
// neighbours as their requirements. The candidates are found word by word
// in the masks, in the same order as a walk over the tile list from the
// start would meet them. True when a tile was replaced.
bool improve_cell(Search& s, const TileFacts& facts, const TileMasks& masks, const Word* within,
                  int cell, int m, const Remainder& by_tile_count, RandomSequence& random)
{
    const int row = cell / m;
    const int col = cell % m;
    const int k = s.mismatch[cell];
    const int current = s.tile[cell];
    const int* req = s.required[cell];
    const int start = static_cast<int>(by_tile_count.of(static_cast<std::uint32_t>(random.next())));
    const Word* a = masks.with_edge(0, req[0]);
    const Word* b = masks.with_edge(1, req[1]);
    const Word* c = masks.with_edge(2, req[2]);
    const Word* d = masks.with_edge(3, req[3]);
    const int words = masks.words();

    int found = -1;
    switch (k) {
    case 1: found = first_candidate<1>(within, a, b, c, d, words, start, current); break;
    case 2: found = first_candidate<2>(within, a, b, c, d, words, start, current); break;
    case 3: found = first_candidate<3>(within, a, b, c, d, words, start, current); break;
    case 4: found = first_candidate<4>(within, a, b, c, d, words, start, current); break;
    default:
        if (k > 4) found = first_candidate<5>(within, a, b, c, d, words, start, current);
        break;
    }
    if (found < 0)
        return false;

    const std::array<int, 4>& e = facts.edges[found];
    s.tile[cell] = found;
    refresh_mismatch(s, facts, cell);
    if (row > 0) require_side(s, facts, cell - m, side_bottom, e[side_top]);
    if (col > 0) require_side(s, facts, cell - 1, side_right, e[side_left]);
    if (row < m - 1) require_side(s, facts, cell + m, side_top, e[side_bottom]);
    if (col < m - 1) require_side(s, facts, cell + 1, side_left, e[side_right]);
    return true;
}

// Repairs the fill in rounds over the cells in random order (a cell drawn
// as row then column, redrawn while visited), widening the density
// tolerance by 0.05 after every round, until no side mismatches. Returns
// the tolerance reached, or a negative value when a round at the widest
// tolerance changed nothing (the fill cannot be repaired).
double repair_fill(Search& s, const TileFacts& facts, TileMasks& masks, int m, double widest,
                   RandomSequence& random)
{
    const int cells = m * m;
    double tol = 0.05;
    int round = 0;
    const CellDraw draw(m);
    const Remainder by_tile_count(static_cast<std::uint32_t>(facts.edges.size()));
    s.visited = 0;
    s.visited_count = 0;
    bool changed_this_round = false;
    while (s.total_mismatch > 0) {
        if (s.visited_count == cells) {
            if (!changed_this_round && tol >= widest)
                return -1;
            s.visited = 0;
            s.visited_count = 0;
            tol += 0.05;
            ++round;
            changed_this_round = false;
        }
        const int cell = draw_unvisited(draw, s.visited, random);
        if (s.mismatch[cell] > 0 &&
            improve_cell(s, facts, masks, masks.within(cell, round, tol), cell, m, by_tile_count,
                         random))
            changed_this_round = true;
        s.visited |= std::uint64_t{1} << cell;
        ++s.visited_count;
    }
    return tol;
}

double fill_error(const Search& s, const TileFacts& facts, const std::vector<double>& targets,
                  int cells)
{
    double err = 0;
    for (int cell = 0; cell < cells; ++cell)
        err += std::fabs(facts.density[s.tile[cell]] - targets[cell]);
    return err;
}

// Copies the fill into the patch and sets its density from the tiles' ink.
void keep_fill(const Search& s, const TileFacts& facts, Patch& patch, int m)
{
    long long ink = 0;
    for (int cell = 0; cell < m * m; ++cell) {
        patch.tile[cell / m][cell % m] = s.tile[cell];
        ink += facts.ink[s.tile[cell]];
    }
    const double side_pixels = static_cast<double>(tile_pixels) * m;
    patch.density = static_cast<double>(ink) / (side_pixels * side_pixels);
}

} // namespace

struct PatchFillTables::Parts {
    CandidatePools pools;
    double widest;
    TileMasks masks;

    Parts(const TileFacts& facts, const std::vector<double>& targets, int cells)
        : widest(widest_tolerance(facts, targets, cells)), masks(facts, targets, cells)
    {
        list_candidates(pools, facts, targets, cells);
    }
};

PatchFillTables::PatchFillTables(const TileFacts& facts, const std::vector<double>& targets,
                                 int tiles_per_side)
    : facts_(facts), targets_(targets), m_(std::clamp(tiles_per_side, 1, 8))
{
}

PatchFillTables::~PatchFillTables() = default;
PatchFillTables::PatchFillTables(PatchFillTables&&) noexcept = default;

PatchFillTables::Parts& PatchFillTables::parts()
{
    if (!parts_)
        parts_ = std::make_unique<Parts>(facts_, targets_, m_ * m_);
    return *parts_;
}

double fill_patch(const PatchGroup& group, Patch& patch, const TileFacts& facts,
                  const std::vector<double>& targets, RandomSequence& random, std::ostream& out)
{
    PatchFillTables tables(facts, targets, group.tiles_per_side);
    return fill_patch(group, patch, tables, random, out);
}

double fill_patch(const PatchGroup& group, Patch& patch, PatchFillTables& tables,
                  RandomSequence& random, std::ostream& out)
{
    const TileFacts& facts = tables.facts_;
    const std::vector<double>& targets = tables.targets_;
    const int m = tables.m_;
    const int cells = m * m;
    double best = 10000;
    double best_tol = 0.05;
    bool sides_known = true;
    for (int id : patch.side)
        sides_known = sides_known && id >= 0 && id < static_cast<int>(group.sq.size()) &&
                      static_cast<int>(group.sq[id].size()) >= m;
    if (facts.edges.empty() || static_cast<int>(targets.size()) < cells || !sides_known ||
        std::clamp(group.tiles_per_side, 1, 8) != m) {
        out << " Final:  " << best / m / m << "  " << best_tol << '\n';
        return best;
    }

    PatchFillTables::Parts& parts = tables.parts();
    const CandidatePools& pools = parts.pools;
    const double widest = parts.widest;
    TileMasks& masks = parts.masks;
    const OuterSides outer{group.sq[patch.side[patch_left]], group.sq[patch.side[patch_top]],
                           group.sq[patch.side[patch_right]], group.sq[patch.side[patch_bottom]]};

    Search s;
    // Drawn from a local copy handed back at the end: the generator's
    // positions then stay in registers through the redraw loop instead of
    // going back to memory on every draw.
    RandomSequence draws = random;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        initial_fill(s, pools, facts, outer, m, draws);
        const double tol = repair_fill(s, facts, masks, m, widest, draws);
        if (tol < 0)
            continue;
        const double err = fill_error(s, facts, targets, cells);
        if (err < best) {
            best = err;
            keep_fill(s, facts, patch, m);
            best_tol = tol;
        }
    }
    random = draws;
    out << " Final:  " << best / m / m << "  " << best_tol << '\n';
    return best;
}
