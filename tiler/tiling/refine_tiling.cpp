#include "tiling/refine_tiling.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

namespace {

// Accepted changes must lower a line's cost by more than this, so that
// rounding never counts as progress and the sweeps end.
constexpr double min_gain = 1e-9;
// Bound on row-then-column sweeps of lines; the built-in tile set settles
// in 3 to 6.
constexpr int max_sweeps = 50;
// Strip sweeps cost about five line sweeps each. On a 500 x 500 picture
// the first takes 0.0085 to 0.0072 of mean error, the second to 0.0070,
// the six further ones to convergence only 0.00004 more; one keeps the
// stage within a second on one core there (0.60 s against 0.78 s for two).
constexpr int max_strip_sweeps = 1;

// The densities of the tiles whose other sides are given, one sorted set per
// choice of the given sides, so that the nearest density to a target (the
// best of all choices of the free sides and of the kind) is a binary search
// instead of a scan: the scans of 9 n^2 tiles per pair of sides across a
// line took 30 % of the stage at n = 4, and grow as n^4.
struct DensitySets {
    int size = 0;                // entries per set
    std::vector<double> density; // density[set * size + i], ascending within a set
    std::vector<int> key;        // key[set * size + i]: the free sides' ids as a number;
                                 // equal densities in ascending key order
};

// The nearest density of a set: |target - density| and the smallest key
// that reaches it.
struct Nearest {
    double cost = 0;
    int key = 0;
};

// The refinement problem: the edge ids of every covered cell's sides and
// which sides may take a new id. Vertical side (r, c) is the left side of
// cell (r, c) and the right side of (r, c - 1); horizontal side (r, c) is
// the top side of (r, c) and the bottom side of (r - 1, c).
struct Problem {
    int rows = 0;
    int cols = 0;
    int n = 0;                               // edge ids 0 .. n - 1
    std::vector<double> density;             // density[tile index] = ink / 5625
    std::vector<double> target;              // target[r * cols + c] = reference density
    std::vector<char> covered;               // covered[r * cols + c]: the cell has a tile
    std::vector<std::array<int, 4>> edge;    // edge[r * cols + c][side]: left, top, right, bottom
    std::vector<char> vertical_fixed;        // [r * (cols + 1) + c]: side keeps its id
    std::vector<char> horizontal_fixed;      // [r * cols + c], r = 0 .. rows
    std::vector<char> vertical_split;        // [r * (cols + 1) + c]: two cells disagree here
    std::vector<char> horizontal_split;      // [r * cols + c]: two cells disagree here
    DensitySets free_top_bottom;             // set l * n + r, key t * n + b
    DensitySets free_top;                    // set (l * n + r) * n + b, key t
    DensitySets free_bottom;                 // set (l * n + t) * n + r, key b

    std::size_t cell(int r, int c) const { return static_cast<std::size_t>(r) * cols + c; }
    std::size_t vertical(int r, int c) const { return static_cast<std::size_t>(r) * (cols + 1) + c; }
    std::size_t horizontal(int r, int c) const { return static_cast<std::size_t>(r) * cols + c; }
};

bool valid_tile(int h, const std::vector<SourceTile>& tiles)
{
    return h >= 0 && h < static_cast<int>(tiles.size());
}

// True when `tiles` holds n^4 * 9 tiles whose edge ids follow tile_index.
bool tiles_in_index_order(const std::vector<SourceTile>& tiles, int n)
{
    if (n < 1) return false;
    const long long expected = static_cast<long long>(n) * n * n * n * pattern_kinds;
    if (static_cast<long long>(tiles.size()) != expected) return false;
    for (int l = 0; l < n; ++l)
        for (int t = 0; t < n; ++t)
            for (int r = 0; r < n; ++r)
                for (int b = 0; b < n; ++b)
                    for (int k = 0; k < pattern_kinds; ++k) {
                        const TileSide* sides = tiles[tile_index(l, t, r, b, k, n)].sides;
                        if (sides[side_left].edge_id != l || sides[side_top].edge_id != t ||
                            sides[side_right].edge_id != r || sides[side_bottom].edge_id != b)
                            return false;
                    }
    return true;
}

double tile_density(const SourceTile& tile)
{
    return tile.ink / tile_area;
}

// Sum of |reference - density| over the covered cells, row by row as the
// result rendering adds them, so both give the same figure.
double error_sum(const TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                 int& covered)
{
    double sum = 0;
    covered = 0;
    for (int r = 0; r < workspace.grid_rows; ++r)
        for (int c = 0; c < workspace.grid_cols; ++c) {
            const int h = workspace.cell_tile[r][c];
            if (!valid_tile(h, tiles)) continue;
            ++covered;
            sum += std::fabs(workspace.reference_density[r][c] - tile_density(tiles[h]));
        }
    return sum;
}

// Cost of a cell with the given edges: the error of its best kind.
double cell_cost(const Problem& p, int l, int t, int r, int b, double target)
{
    const double* d = &p.density[tile_index(l, t, r, b, 0, p.n)];
    double best = std::fabs(target - d[0]);
    for (int k = 1; k < pattern_kinds; ++k) best = std::min(best, std::fabs(target - d[k]));
    return best;
}

// Sorts each set's entries by density, then key.
void sort_sets(DensitySets& sets, int set_count)
{
    std::vector<std::pair<double, int>> entries(sets.size);
    for (int set = 0; set < set_count; ++set) {
        const std::size_t at = static_cast<std::size_t>(set) * sets.size;
        for (int i = 0; i < sets.size; ++i) entries[i] = {sets.density[at + i], sets.key[at + i]};
        std::sort(entries.begin(), entries.end());
        for (int i = 0; i < sets.size; ++i) {
            sets.density[at + i] = entries[i].first;
            sets.key[at + i] = entries[i].second;
        }
    }
}

// Fills the three sets of p from p.density (again after every transpose).
void index_densities(Problem& p)
{
    const int n = p.n;
    const std::size_t tiles = p.density.size();
    p.free_top_bottom = {n * n * pattern_kinds, std::vector<double>(tiles), std::vector<int>(tiles)};
    p.free_top = {n * pattern_kinds, std::vector<double>(tiles), std::vector<int>(tiles)};
    p.free_bottom = p.free_top;
    std::vector<int> filled_pairs(static_cast<std::size_t>(n) * n, 0);
    std::vector<int> filled_tops(static_cast<std::size_t>(n) * n * n, 0);
    std::vector<int> filled_bottoms(filled_tops.size(), 0);
    auto add = [](DensitySets& sets, std::vector<int>& filled, int set, double density, int key) {
        const std::size_t at = static_cast<std::size_t>(set) * sets.size + filled[set]++;
        sets.density[at] = density;
        sets.key[at] = key;
    };
    for (int l = 0; l < n; ++l)
        for (int t = 0; t < n; ++t)
            for (int r = 0; r < n; ++r)
                for (int b = 0; b < n; ++b)
                    for (int k = 0; k < pattern_kinds; ++k) {
                        const double d = p.density[tile_index(l, t, r, b, k, n)];
                        add(p.free_top_bottom, filled_pairs, l * n + r, d, t * n + b);
                        add(p.free_top, filled_tops, (l * n + r) * n + b, d, t);
                        add(p.free_bottom, filled_bottoms, (l * n + t) * n + r, d, b);
                    }
    sort_sets(p.free_top_bottom, n * n);
    sort_sets(p.free_top, n * n * n);
    sort_sets(p.free_bottom, n * n * n);
}

// The nearest density to `target` in one set. Subtraction rounds
// monotonically, so the entries on either side of the target are the only
// candidates; the first entry of a run of equal densities has its smallest key.
Nearest nearest(const DensitySets& sets, int set, double target)
{
    const double* d = &sets.density[static_cast<std::size_t>(set) * sets.size];
    const int* key = &sets.key[static_cast<std::size_t>(set) * sets.size];
    const int above = static_cast<int>(std::lower_bound(d, d + sets.size, target) - d);
    Nearest best{std::numeric_limits<double>::infinity(), std::numeric_limits<int>::max()};
    if (above < sets.size) best = {std::fabs(target - d[above]), key[above]};
    if (above > 0) {
        const double cost = std::fabs(target - d[above - 1]);
        const int first = static_cast<int>(std::lower_bound(d, d + above - 1, d[above - 1]) - d);
        if (cost < best.cost) best = {cost, key[first]};
        else if (cost == best.cost) best.key = std::min(best.key, key[first]);
    }
    return best;
}

// Best kind for the edges; an equally good `current` kind is kept so that
// no cell changes without gain.
int best_kind(const Problem& p, int l, int t, int r, int b, double target, int current)
{
    const double* d = &p.density[tile_index(l, t, r, b, 0, p.n)];
    int best = 0;
    for (int k = 1; k < pattern_kinds; ++k)
        if (std::fabs(target - d[k]) < std::fabs(target - d[best])) best = k;
    if (current >= 0 && std::fabs(target - d[current]) == std::fabs(target - d[best])) return current;
    return best;
}

// Marks every cell with the placed patch that covers it (the index of the
// patch's top-left cell) and whether that patch has more than one tile.
void find_placements(const TilingWorkspace& workspace, std::vector<int>& placement,
                     std::vector<char>& multi)
{
    const int rows = workspace.grid_rows;
    const int cols = workspace.grid_cols;
    placement.assign(static_cast<std::size_t>(rows) * cols, -1);
    multi.assign(placement.size(), 0);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const int s = workspace.patch_scale_at[r][c];
            if (s < 0 || s >= scale_count_max) continue;
            const int k = scale_sides[s];
            for (int dr = 0; dr < k && r + dr < rows; ++dr)
                for (int dc = 0; dc < k && c + dc < cols; ++dc) {
                    const std::size_t cell = static_cast<std::size_t>(r + dr) * cols + c + dc;
                    placement[cell] = r * cols + c;
                    multi[cell] = k > 1;
                }
        }
}

// Classifies the side between cells a and b (either may be -1: border or
// no cell). Sets `split` when both are covered and their ids differ, and
// returns whether the side keeps its id.
bool side_fixed(const Problem& p, const std::vector<int>& placement, const std::vector<char>& multi,
                RefineMode mode, int a, int b, int side_of_a, int side_of_b, char& split)
{
    const bool a_covered = a >= 0 && p.covered[a];
    const bool b_covered = b >= 0 && p.covered[b];
    split = a_covered && b_covered && p.edge[a][side_of_a] != p.edge[b][side_of_b];
    if (split) return true;
    if (mode != RefineMode::outline) return false;
    const bool same = a >= 0 && b >= 0 && placement[a] >= 0 && placement[a] == placement[b];
    return !same && ((a_covered && multi[a]) || (b_covered && multi[b]));
}

Problem build_problem(const TilingWorkspace& workspace, const std::vector<SourceTile>& tiles, int n,
                      RefineMode mode)
{
    Problem p;
    p.rows = workspace.grid_rows;
    p.cols = workspace.grid_cols;
    p.n = n;
    p.density.reserve(tiles.size());
    for (const SourceTile& tile : tiles) p.density.push_back(tile_density(tile));

    const std::size_t cells = static_cast<std::size_t>(p.rows) * p.cols;
    p.target.assign(cells, 0.0);
    p.covered.assign(cells, 0);
    p.edge.assign(cells, {0, 0, 0, 0});
    for (int r = 0; r < p.rows; ++r)
        for (int c = 0; c < p.cols; ++c) {
            const std::size_t cell = static_cast<std::size_t>(r) * p.cols + c;
            const int h = workspace.cell_tile[r][c];
            if (!valid_tile(h, tiles)) continue;
            p.covered[cell] = 1;
            p.target[cell] = workspace.reference_density[r][c];
            for (int side = 0; side < 4; ++side) p.edge[cell][side] = tiles[h].sides[side].edge_id;
        }

    std::vector<int> placement;
    std::vector<char> multi;
    find_placements(workspace, placement, multi);

    p.vertical_fixed.assign(static_cast<std::size_t>(p.rows) * (p.cols + 1), 0);
    p.vertical_split.assign(p.vertical_fixed.size(), 0);
    for (int r = 0; r < p.rows; ++r)
        for (int c = 0; c <= p.cols; ++c) {
            const int a = c > 0 ? r * p.cols + c - 1 : -1;
            const int b = c < p.cols ? r * p.cols + c : -1;
            const std::size_t side = static_cast<std::size_t>(r) * (p.cols + 1) + c;
            p.vertical_fixed[side] = side_fixed(p, placement, multi, mode, a, b, side_right, side_left,
                                                p.vertical_split[side]);
        }
    p.horizontal_fixed.assign(static_cast<std::size_t>(p.rows + 1) * p.cols, 0);
    p.horizontal_split.assign(p.horizontal_fixed.size(), 0);
    for (int r = 0; r <= p.rows; ++r)
        for (int c = 0; c < p.cols; ++c) {
            const int a = r > 0 ? (r - 1) * p.cols + c : -1;
            const int b = r < p.rows ? r * p.cols + c : -1;
            const std::size_t side = static_cast<std::size_t>(r) * p.cols + c;
            p.horizontal_fixed[side] = side_fixed(p, placement, multi, mode, a, b, side_bottom,
                                                  side_top, p.horizontal_split[side]);
        }
    index_densities(p);
    return p;
}

// Buffers of one chain: m cells joined by m + 1 side variables, variable i
// before cell i and variable i + 1 after it.
struct Chain {
    std::vector<int> cells;     // cells[m]: cell indices in order
    std::vector<double> cost;   // cost[(i * n + a) * n + b]: cell i with variables a, b
    std::vector<double> now;    // now[m]: cost of each cell with its ids now
    std::vector<int> current;   // current[m + 1]: the ids now
    std::vector<char> fixed;    // fixed[m + 1]: the variable keeps its id
    std::vector<int> back;      // back[i * n + b]: best id of variable i - 1 given b
    std::vector<int> best;      // best[m + 1]: the solved ids
};

// Exact minimum of the chain's cost over all free variables (Viterbi).
// Writes it into chain.best and returns true when it beats the current ids
// by more than min_gain; ties go to the lower id.
bool solve_chain(Chain& chain, int n)
{
    const int m = static_cast<int>(chain.cells.size());
    const double none = std::numeric_limits<double>::infinity();
    std::array<double, 64> f{};
    std::array<double, 64> g{};
    for (int s = 0; s < n; ++s) f[s] = !chain.fixed[0] || s == chain.current[0] ? 0.0 : none;
    chain.back.resize(static_cast<std::size_t>(m + 1) * n);
    for (int i = 0; i < m; ++i) {
        const double* cost = &chain.cost[static_cast<std::size_t>(i) * n * n];
        for (int b = 0; b < n; ++b) {
            double value = none;
            int from = -1;
            if (!chain.fixed[i + 1] || b == chain.current[i + 1]) {
                for (int a = 0; a < n; ++a) {
                    const double v = f[a] + cost[a * n + b];
                    if (v < value) {
                        value = v;
                        from = a;
                    }
                }
            }
            g[b] = value;
            chain.back[static_cast<std::size_t>(i + 1) * n + b] = from;
        }
        f = g;
    }
    int end = 0;
    for (int s = 1; s < n; ++s)
        if (f[s] < f[end]) end = s;

    double now = 0;
    for (int i = 0; i < m; ++i) now += chain.now[i];
    if (!(f[end] < now - min_gain)) return false;

    chain.best.resize(m + 1);
    chain.best[m] = end;
    for (int i = m; i > 0; --i)
        chain.best[i - 1] = chain.back[static_cast<std::size_t>(i) * n + chain.best[i]];
    return true;
}

// Swaps rows and columns, so that the row solvers also serve the columns:
// the left and top sides trade places, and so do right and bottom.
void transpose(Problem& p)
{
    Problem t;
    t.rows = p.cols;
    t.cols = p.rows;
    t.n = p.n;
    const int n = p.n;
    t.density.resize(p.density.size());
    for (int l = 0; l < n; ++l)
        for (int u = 0; u < n; ++u)
            for (int r = 0; r < n; ++r)
                for (int b = 0; b < n; ++b)
                    for (int k = 0; k < pattern_kinds; ++k)
                        t.density[tile_index(u, l, b, r, k, n)] = p.density[tile_index(l, u, r, b, k, n)];
    const std::size_t cells = p.covered.size();
    t.target.resize(cells);
    t.covered.resize(cells);
    t.edge.resize(cells);
    for (int r = 0; r < p.rows; ++r)
        for (int c = 0; c < p.cols; ++c) {
            const std::size_t from = p.cell(r, c);
            const std::size_t to = t.cell(c, r);
            t.target[to] = p.target[from];
            t.covered[to] = p.covered[from];
            const std::array<int, 4>& e = p.edge[from];
            t.edge[to] = {e[side_top], e[side_left], e[side_bottom], e[side_right]};
        }
    t.vertical_fixed.resize(p.horizontal_fixed.size());
    t.vertical_split.resize(p.horizontal_split.size());
    for (int r = 0; r <= p.rows; ++r)
        for (int c = 0; c < p.cols; ++c) {
            t.vertical_fixed[t.vertical(c, r)] = p.horizontal_fixed[p.horizontal(r, c)];
            t.vertical_split[t.vertical(c, r)] = p.horizontal_split[p.horizontal(r, c)];
        }
    t.horizontal_fixed.resize(p.vertical_fixed.size());
    t.horizontal_split.resize(p.vertical_split.size());
    for (int r = 0; r < p.rows; ++r)
        for (int c = 0; c <= p.cols; ++c) {
            t.horizontal_fixed[t.horizontal(c, r)] = p.vertical_fixed[p.vertical(r, c)];
            t.horizontal_split[t.horizontal(c, r)] = p.vertical_split[p.vertical(r, c)];
        }
    index_densities(t);
    p = std::move(t);
}

// Whether the horizontal side above cell (r, c) (below it with `below`)
// belongs to that cell alone and may change.
bool own_horizontal(const Problem& p, int r, int c, bool below)
{
    const int side_row = below ? r + 1 : r;
    const int other = below ? r + 1 : r - 1;
    const bool shared = other >= 0 && other < p.rows && p.covered[p.cell(other, c)];
    return !shared && !p.horizontal_fixed[p.horizontal(side_row, c)];
}

// The nearest density for the given ids with the top and/or bottom side
// free (`free_top`, `free_bottom`, at least one of them); the ids given for
// a free side are ignored.
Nearest nearest_free(const Problem& p, bool free_top, bool free_bottom, int left, int top, int right,
                     int bottom, double target)
{
    const int n = p.n;
    if (free_top && free_bottom) return nearest(p.free_top_bottom, left * n + right, target);
    if (free_top) return nearest(p.free_top, (left * n + right) * n + bottom, target);
    return nearest(p.free_bottom, (left * n + top) * n + right, target);
}

// The cost of cell (r, c) with the given left and right ids, its top and
// bottom sides solved with it where they are its own (`own_top`,
// `own_bottom`), the others as they are.
double own_sides_cost(const Problem& p, int r, int c, bool own_top, bool own_bottom, int left, int right)
{
    const std::size_t cell = p.cell(r, c);
    const std::array<int, 4>& e = p.edge[cell];
    const double target = p.target[cell];
    if (!own_top && !own_bottom) return cell_cost(p, left, e[side_top], right, e[side_bottom], target);
    return nearest_free(p, own_top, own_bottom, left, e[side_top], right, e[side_bottom], target).cost;
}

// The best ids of a cell's top and bottom sides, where they are its own
// (`own_top`, `own_bottom`), for the given left and right: the ids now when
// they are as good as any, else the first best in the order top, then
// bottom, ascending (what a scan of all choices that keeps the ids now
// unless a choice is strictly better finds).
void best_own_sides(const Problem& p, int r, int c, bool own_top, bool own_bottom, int left, int right,
                    int& top, int& bottom)
{
    const std::size_t cell = p.cell(r, c);
    const std::array<int, 4>& e = p.edge[cell];
    const int n = p.n;
    const int top_now = e[side_top];
    const int bottom_now = e[side_bottom];
    top = top_now;
    bottom = bottom_now;
    if (!own_top && !own_bottom) return;
    const double target = p.target[cell];
    const Nearest best = nearest_free(p, own_top, own_bottom, left, top_now, right, bottom_now, target);
    if (cell_cost(p, left, top_now, right, bottom_now, target) == best.cost) return;
    if (own_top && own_bottom) {
        top = best.key / n;
        bottom = best.key % n;
    } else if (own_top) {
        top = best.key;
    } else {
        bottom = best.key;
    }
}

// One pass over all rows: the vertical sides of each run of covered cells
// solved exactly with the horizontal sides held, except those that no other
// covered cell shares, which are solved with their cell; a single row is
// thus solved exactly. Returns the number of runs improved.
int solve_rows(Problem& p, Chain& chain)
{
    const int n = p.n;
    int improved = 0;
    for (int row = 0; row < p.rows; ++row) {
        int k = 0;
        while (k < p.cols) {
            if (!p.covered[p.cell(row, k)]) {
                ++k;
                continue;
            }
            const int first = k;
            while (k + 1 < p.cols && p.covered[p.cell(row, k + 1)] && !p.vertical_split[p.vertical(row, k + 1)])
                ++k;
            const int last = k++;
            const int m = last - first + 1;

            chain.cells.resize(m);
            chain.cost.resize(static_cast<std::size_t>(m) * n * n);
            chain.now.resize(m);
            chain.current.resize(m + 1);
            chain.fixed.resize(m + 1);
            for (int i = 0; i < m; ++i) {
                const int cell = static_cast<int>(p.cell(row, first + i));
                const std::array<int, 4>& e = p.edge[cell];
                chain.cells[i] = cell;
                chain.current[i] = e[side_left];
                chain.fixed[i] = p.vertical_fixed[p.vertical(row, first + i)];
                chain.now[i] = cell_cost(p, e[side_left], e[side_top], e[side_right], e[side_bottom], p.target[cell]);
                double* cost = &chain.cost[static_cast<std::size_t>(i) * n * n];
                const bool own_top = own_horizontal(p, row, first + i, false);
                const bool own_bottom = own_horizontal(p, row, first + i, true);
                for (int x = 0; x < n; ++x)
                    for (int y = 0; y < n; ++y)
                        cost[x * n + y] = own_sides_cost(p, row, first + i, own_top, own_bottom, x, y);
            }
            chain.current[m] = p.edge[chain.cells[m - 1]][side_right];
            chain.fixed[m] = p.vertical_fixed[p.vertical(row, last + 1)];

            if (!solve_chain(chain, n)) continue;
            ++improved;
            for (int i = 0; i < m; ++i) {
                std::array<int, 4>& e = p.edge[chain.cells[i]];
                e[side_left] = chain.best[i];
                e[side_right] = chain.best[i + 1];
                best_own_sides(p, row, first + i, own_horizontal(p, row, first + i, false),
                               own_horizontal(p, row, first + i, true), e[side_left], e[side_right], e[side_top],
                               e[side_bottom]);
            }
        }
    }
    return improved;
}

// Buffers of a strip of two rows: per vertical side position c = 0 .. cols
// the ids each row's side may take, per column the ids of the side between
// the rows, and the Viterbi tables over the pairs of row ids.
struct Strip {
    std::vector<int> upper;      // upper[c * n + i]: ids of the upper row's side c
    std::vector<int> lower;      // lower[c * n + i]: the same for the lower row
    std::vector<int> upper_size; // upper_size[c]: how many
    std::vector<int> lower_size; // lower_size[c]
    std::vector<int> middle;     // middle[c * n + i]: ids of the side between the rows at column c
    std::vector<int> middle_size; // middle_size[c]
    std::vector<int> back;       // back[(c * n * n + state) * 2]: previous state and middle choice
    std::vector<double> up_cost; // up_cost[(i * n + j) * n + h]: upper cell of one column
    std::vector<double> low_cost; // low_cost[(i * n + j) * n + h]: lower cell of one column
    std::vector<double> partial;  // partial[(h * n + j) * n + il]: first stage of a column
    std::vector<int> partial_from; // partial_from[same]: its upper id before
};

// Ids a vertical side of row `row` at position c may take; a side not
// bound to one id by a covered cell gets the single id 0 (unused).
int vertical_choices(const Problem& p, int row, int c, int* ids)
{
    if (row >= p.rows) return ids[0] = 0, 1;
    const bool left = c > 0 && p.covered[p.cell(row, c - 1)];
    const bool right = c < p.cols && p.covered[p.cell(row, c)];
    const std::size_t side = p.vertical(row, c);
    if ((!left && !right) || p.vertical_split[side]) return ids[0] = 0, 1;
    const int now = right ? p.edge[p.cell(row, c)][side_left] : p.edge[p.cell(row, c - 1)][side_right];
    if (p.vertical_fixed[side]) return ids[0] = now, 1;
    for (int i = 0; i < p.n; ++i) ids[i] = i;
    return p.n;
}

// The same for the horizontal side between rows `row` - 1 and `row` at column c.
int horizontal_choices(const Problem& p, int row, int c, int* ids)
{
    const bool upper = row > 0 && p.covered[p.cell(row - 1, c)];
    const bool lower = row < p.rows && p.covered[p.cell(row, c)];
    const std::size_t side = p.horizontal(row, c);
    if ((!upper && !lower) || p.horizontal_split[side]) return ids[0] = 0, 1;
    const int now = lower ? p.edge[p.cell(row, c)][side_top] : p.edge[p.cell(row - 1, c)][side_bottom];
    if (p.horizontal_fixed[side]) return ids[0] = now, 1;
    for (int i = 0; i < p.n; ++i) ids[i] = i;
    return p.n;
}

// Costs of cell (r, c) of a strip for every choice of the ids of its left
// side, right side and the side towards the other row of the strip:
// cost[(i * n + j) * n + h]. A split side keeps the cell's own id, and the
// outer side, when it is the cell's alone, is solved with the cell. An
// uncovered cell (or a row past the last) costs 0.
void strip_cell_costs(const Problem& p, int r, int c, bool upper, const int* left_ids, int left_count,
                      const int* right_ids, int right_count, const int* middle_ids, int middle_count,
                      double* cost)
{
    const int n = p.n;
    if (r >= p.rows || !p.covered[p.cell(r, c)]) {
        for (int i = 0; i < left_count; ++i)
            for (int j = 0; j < right_count; ++j)
                for (int h = 0; h < middle_count; ++h) cost[(i * n + j) * n + h] = 0;
        return;
    }
    const std::array<int, 4>& e = p.edge[p.cell(r, c)];
    const bool split_left = p.vertical_split[p.vertical(r, c)];
    const bool split_right = p.vertical_split[p.vertical(r, c + 1)];
    const bool split_middle = p.horizontal_split[p.horizontal(upper ? r + 1 : r, c)];
    const int middle_now = upper ? e[side_bottom] : e[side_top];
    const int outer_now = upper ? e[side_top] : e[side_bottom];
    const bool own_outer = own_horizontal(p, r, c, !upper);
    const double target = p.target[p.cell(r, c)];
    for (int i = 0; i < left_count; ++i) {
        const int left = split_left ? e[side_left] : left_ids[i];
        for (int j = 0; j < right_count; ++j) {
            const int right = split_right ? e[side_right] : right_ids[j];
            for (int h = 0; h < middle_count; ++h) {
                const int middle = split_middle ? middle_now : middle_ids[h];
                double best;
                if (own_outer)
                    best = nearest_free(p, upper, !upper, left, middle, right, middle, target).cost;
                else
                    best = upper ? cell_cost(p, left, outer_now, right, middle, target)
                                 : cell_cost(p, left, middle, right, outer_now, target);
                cost[(i * n + j) * n + h] = best;
            }
        }
    }
}

// Writes the ids chosen for cell (r, c) of the strip, keeping split sides.
void set_strip_cell(Problem& p, int r, int c, int left, int right, int middle, bool upper)
{
    if (r >= p.rows || !p.covered[p.cell(r, c)]) return;
    std::array<int, 4>& e = p.edge[p.cell(r, c)];
    if (!p.vertical_split[p.vertical(r, c)]) e[side_left] = left;
    if (!p.vertical_split[p.vertical(r, c + 1)]) e[side_right] = right;
    const int middle_row = upper ? r + 1 : r;
    if (!p.horizontal_split[p.horizontal(middle_row, c)]) e[upper ? side_bottom : side_top] = middle;
    if (!own_horizontal(p, r, c, !upper)) return;
    // The outer side that is the cell's alone: the best id, the one now on ties.
    const int outer = upper ? side_top : side_bottom;
    const double target = p.target[p.cell(r, c)];
    auto cost_with = [&](int o) {
        std::array<int, 4> t = e;
        t[outer] = o;
        return cell_cost(p, t[side_left], t[side_top], t[side_right], t[side_bottom], target);
    };
    int best = e[outer];
    double best_cost = cost_with(best);
    for (int o = 0; o < p.n; ++o) {
        const double v = cost_with(o);
        if (v < best_cost) {
            best_cost = v;
            best = o;
        }
    }
    e[outer] = best;
}

// Sizes the strip's buffers for rows r and r + 1 and lists the ids every
// vertical side of both rows and every side between them may take.
void list_strip_choices(const Problem& p, Strip& strip, int r)
{
    const int n = p.n;
    const int cols = p.cols;
    strip.upper.resize(static_cast<std::size_t>(cols + 1) * n);
    strip.lower.resize(strip.upper.size());
    strip.upper_size.resize(cols + 1);
    strip.lower_size.resize(cols + 1);
    strip.middle.resize(static_cast<std::size_t>(cols) * n);
    strip.middle_size.resize(cols);
    strip.back.resize(static_cast<std::size_t>(cols + 1) * n * n * 2);
    strip.up_cost.resize(static_cast<std::size_t>(n) * n * n);
    strip.low_cost.resize(strip.up_cost.size());
    strip.partial.resize(strip.up_cost.size());
    strip.partial_from.resize(strip.up_cost.size());
    for (int c = 0; c <= cols; ++c) {
        strip.upper_size[c] = vertical_choices(p, r, c, &strip.upper[static_cast<std::size_t>(c) * n]);
        strip.lower_size[c] = vertical_choices(p, r + 1, c, &strip.lower[static_cast<std::size_t>(c) * n]);
        if (c < cols)
            strip.middle_size[c] = horizontal_choices(p, r + 1, c, &strip.middle[static_cast<std::size_t>(c) * n]);
    }
}

// Cost of the covered cells of rows r and r + 1 with their ids now.
double strip_cost_now(const Problem& p, int r)
{
    double now = 0;
    for (int row = r; row <= r + 1 && row < p.rows; ++row)
        for (int c = 0; c < p.cols; ++c)
            if (p.covered[p.cell(row, c)]) {
                const std::array<int, 4>& e = p.edge[p.cell(row, c)];
                now += cell_cost(p, e[side_left], e[side_top], e[side_right], e[side_bottom], p.target[p.cell(row, c)]);
            }
    return now;
}

// State at position c of a strip: index i into the upper ids times the
// lower count plus index into the lower ids.
using StripStates = std::array<double, 64 * 64>;

// One Viterbi step over column c of the strip: from the best costs `f` of
// the states at position c to those at c + 1, which replace them; the
// choices made are kept in strip.back for position c + 1.
void strip_column_step(const Problem& p, Strip& strip, int r, int c, StripStates& f, StripStates& g)
{
    const int n = p.n;
    const double none = std::numeric_limits<double>::infinity();
    const int* up_from = &strip.upper[static_cast<std::size_t>(c) * n];
    const int* up_to = &strip.upper[static_cast<std::size_t>(c + 1) * n];
    const int* low_from = &strip.lower[static_cast<std::size_t>(c) * n];
    const int* low_to = &strip.lower[static_cast<std::size_t>(c + 1) * n];
    const int* mid = &strip.middle[static_cast<std::size_t>(c) * n];
    const int uf = strip.upper_size[c], ut = strip.upper_size[c + 1];
    const int lf = strip.lower_size[c], lt = strip.lower_size[c + 1];
    const int ms = strip.middle_size[c];
    strip_cell_costs(p, r, c, true, up_from, uf, up_to, ut, mid, ms, strip.up_cost.data());
    strip_cell_costs(p, r + 1, c, false, low_from, lf, low_to, lt, mid, ms, strip.low_cost.data());
    // Two stages: the best upper id before, for every middle id, upper id
    // after and lower id before; then the best of those for every pair
    // of ids after. 2 n^3 sums per column instead of n^5.
    for (int h = 0; h < ms; ++h)
        for (int j = 0; j < ut; ++j)
            for (int il = 0; il < lf; ++il) {
                double value = none;
                int from = 0;
                // Selects, not branches: which id wins is data, and
                // mispredicted jumps took most of the strips' time.
                for (int i = 0; i < uf; ++i) {
                    const double v = f[i * lf + il] + strip.up_cost[(i * n + j) * n + h];
                    const bool better = v < value;
                    from = better ? i : from;
                    value = better ? v : value;
                }
                const std::size_t at = (static_cast<std::size_t>(h) * n + j) * n + il;
                strip.partial[at] = value;
                strip.partial_from[at] = from;
            }
    int* back = &strip.back[static_cast<std::size_t>(c + 1) * n * n * 2];
    for (int j = 0; j < ut; ++j)
        for (int jl = 0; jl < lt; ++jl) {
            double value = none;
            int from = 0;
            int via = 0;
            for (int h = 0; h < ms; ++h)
                for (int il = 0; il < lf; ++il) {
                    const std::size_t at = (static_cast<std::size_t>(h) * n + j) * n + il;
                    const double v = strip.partial[at] + strip.low_cost[(il * n + jl) * n + h];
                    const bool better = v < value;
                    from = better ? strip.partial_from[at] * lf + il : from;
                    via = better ? h : via;
                    value = better ? v : value;
                }
            g[j * lt + jl] = value;
            back[(j * lt + jl) * 2] = from;
            back[(j * lt + jl) * 2 + 1] = via;
        }
    std::copy(g.begin(), g.begin() + ut * lt, f.begin());
}

// The best state after the last column and its cost.
struct StripEnd {
    int state = 0;
    double cost = 0;
};

// The forward pass over all columns of the strip.
StripEnd best_strip_end(const Problem& p, Strip& strip, int r)
{
    StripStates f{};
    StripStates g{};
    for (int s = 0; s < strip.upper_size[0] * strip.lower_size[0]; ++s) f[s] = 0;
    for (int c = 0; c < p.cols; ++c)
        strip_column_step(p, strip, r, c, f, g);
    const int states = strip.upper_size[p.cols] * strip.lower_size[p.cols];
    int end = 0;
    for (int s = 1; s < states; ++s)
        if (f[s] < f[end]) end = s;
    return {end, f[end]};
}

// Follows strip.back from the `end` state to the first column and writes
// the ids chosen into both rows.
void write_strip_ids(Problem& p, const Strip& strip, int r, int end)
{
    const int n = p.n;
    for (int c = p.cols, state = end; c > 0; --c) {
        const int lt = strip.lower_size[c];
        const int* back = &strip.back[static_cast<std::size_t>(c) * n * n * 2];
        const int from = back[state * 2];
        const int via = back[state * 2 + 1];
        const int lf = strip.lower_size[c - 1];
        const int middle = strip.middle[static_cast<std::size_t>(c - 1) * n + via];
        set_strip_cell(p, r, c - 1, strip.upper[static_cast<std::size_t>(c - 1) * n + from / lf],
                       strip.upper[static_cast<std::size_t>(c) * n + state / lt], middle, true);
        set_strip_cell(p, r + 1, c - 1, strip.lower[static_cast<std::size_t>(c - 1) * n + from % lf],
                       strip.lower[static_cast<std::size_t>(c) * n + state % lt], middle, false);
        state = from;
    }
}

// Solves rows r and r + 1 together (r + 1 may lie past the last row): the
// vertical sides of both rows and the horizontal sides between them, exactly,
// the outer horizontal sides held. Returns true when the strip improved.
bool solve_strip(Problem& p, Strip& strip, int r)
{
    list_strip_choices(p, strip, r);
    const double now = strip_cost_now(p, r);
    const StripEnd best = best_strip_end(p, strip, r);
    if (!(best.cost < now - min_gain)) return false;
    write_strip_ids(p, strip, r, best.state);
    return true;
}

// One pass of strips over all rows, pairs starting at even rows, then at
// odd ones. Returns the number of strips improved.
int solve_strips(Problem& p, Strip& strip)
{
    int improved = 0;
    for (int offset = 0; offset < 2; ++offset)
        for (int r = offset; r < p.rows; r += 2)
            if (r + 1 < p.rows || p.rows == 1) improved += solve_strip(p, strip, r);
    return improved;
}

} // namespace

RefineResult refine_tiling(TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                           int edge_count, RefineMode mode)
{
    RefineResult result;
    const double before = error_sum(workspace, tiles, result.covered_cells);
    const double cells = result.covered_cells > 0 ? result.covered_cells : 1;
    result.error_before = result.error_after = before / cells;
    // The per-line buffers hold n values per variable on the stack.
    if (mode == RefineMode::off || edge_count > 64 || !tiles_in_index_order(tiles, edge_count))
        return result;

    Problem p = build_problem(workspace, tiles, edge_count, mode);
    for (char split : p.vertical_split) result.mismatched_sides += split;
    for (char split : p.horizontal_split) result.mismatched_sides += split;

    // Lines first, which are cheap and take most of the gain; then strips
    // of two lines, which also move the sides between the two lines and
    // end in a state no line can improve.
    Chain chain;
    while (result.sweeps < max_sweeps) {
        ++result.sweeps;
        int improved = solve_rows(p, chain);
        transpose(p);
        improved += solve_rows(p, chain);
        transpose(p);
        if (improved == 0) break;
    }
    Strip strip;
    while (result.strip_sweeps < max_strip_sweeps) {
        ++result.strip_sweeps;
        int improved = solve_strips(p, strip);
        transpose(p);
        improved += solve_strips(p, strip);
        transpose(p);
        if (improved == 0) break;
    }

    std::vector<int> start(p.covered.size(), -1);
    for (int r = 0; r < p.rows; ++r)
        for (int c = 0; c < p.cols; ++c) {
            const std::size_t cell = static_cast<std::size_t>(r) * p.cols + c;
            if (!p.covered[cell]) continue;
            const int old = workspace.cell_tile[r][c];
            start[cell] = old;
            const std::array<int, 4>& e = p.edge[cell];
            const bool same_edges = e[side_left] == tiles[old].sides[side_left].edge_id &&
                                    e[side_top] == tiles[old].sides[side_top].edge_id &&
                                    e[side_right] == tiles[old].sides[side_right].edge_id &&
                                    e[side_bottom] == tiles[old].sides[side_bottom].edge_id;
            const int kind = best_kind(p, e[side_left], e[side_top], e[side_right], e[side_bottom],
                                       p.target[cell], same_edges ? old % pattern_kinds : -1);
            const int h = tile_index(e[side_left], e[side_top], e[side_right], e[side_bottom], kind, p.n);
            if (h != old) ++result.cells_changed;
            workspace.cell_tile[r][c] = h;
        }

    int covered = 0;
    double after = error_sum(workspace, tiles, covered);
    // The gains are exact per line, but the row-major sum may round the
    // other way; the start is then kept.
    if (after > before) {
        for (int r = 0; r < p.rows; ++r)
            for (int c = 0; c < p.cols; ++c) {
                const int old = start[static_cast<std::size_t>(r) * p.cols + c];
                if (old >= 0) workspace.cell_tile[r][c] = old;
            }
        result.cells_changed = 0;
        after = before;
    }
    result.error_after = after / cells;
    return result;
}
