#include "tiling/refine_tiling.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace {

// Accepted changes must lower a line's cost by more than this, so that
// rounding never counts as progress and the sweeps end.
constexpr double min_gain = 1e-9;
// Bound on row-then-column sweeps; the built-in tile set settles in 3 to 6.
constexpr int max_sweeps = 50;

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
    return p;
}

// Buffers of one chain: m cells joined by m + 1 side variables, variable i
// before cell i and variable i + 1 after it.
struct Chain {
    std::vector<int> cells;     // cells[m]: cell indices in order
    std::vector<double> cost;   // cost[(i * n + a) * n + b]: cell i with variables a, b
    std::vector<int> held;      // held[(i * n + a) * n + b]: best ids of cell i's own sides, a * n + b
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

// One pass over all rows (the vertical sides, horizontal ones held) when
// `along_rows`, else over all columns. A held side that no other covered
// cell shares is solved with its cell, which makes a single row or column
// exact. Returns the number of chains improved.
int solve_lines(Problem& p, Chain& chain, bool along_rows)
{
    const int n = p.n;
    const int lines = along_rows ? p.rows : p.cols;
    const int length = along_rows ? p.cols : p.rows;
    // A cell's sides in the order of its line: the one before it, the one
    // after it, and the two held across the line.
    const int before = along_rows ? side_left : side_top;
    const int after = along_rows ? side_right : side_bottom;
    const int held_a = along_rows ? side_top : side_left;
    const int held_b = along_rows ? side_bottom : side_right;
    auto cell_at = [&](int line, int k) { return along_rows ? line * p.cols + k : k * p.cols + line; };
    auto vertical = [&](int r, int c) { return static_cast<std::size_t>(r) * (p.cols + 1) + c; };
    auto horizontal = [&](int r, int c) { return static_cast<std::size_t>(r) * p.cols + c; };
    // Side k of the line lies before cell k.
    auto fixed_at = [&](int line, int k) {
        return along_rows ? p.vertical_fixed[vertical(line, k)] : p.horizontal_fixed[horizontal(k, line)];
    };
    auto split_at = [&](int line, int k) {
        return along_rows ? p.vertical_split[vertical(line, k)] : p.horizontal_split[horizontal(k, line)];
    };
    // Whether the held side of cell (r, c) towards the neighbour (r + dr,
    // c + dc) belongs to that cell alone and may change.
    auto own_side = [&](int r, int c, int dr, int dc) {
        const bool fixed = along_rows ? p.horizontal_fixed[horizontal(r + std::max(dr, 0), c)]
                                      : p.vertical_fixed[vertical(r, c + std::max(dc, 0))];
        const int nr = r + dr;
        const int nc = c + dc;
        const bool shared = nr >= 0 && nr < p.rows && nc >= 0 && nc < p.cols && p.covered[horizontal(nr, nc)];
        return !fixed && !shared;
    };

    int improved = 0;
    for (int line = 0; line < lines; ++line) {
        int k = 0;
        while (k < length) {
            if (!p.covered[cell_at(line, k)]) {
                ++k;
                continue;
            }
            const int first = k;
            while (k + 1 < length && p.covered[cell_at(line, k + 1)] && !split_at(line, k + 1)) ++k;
            const int last = k++;
            const int m = last - first + 1;

            chain.cells.resize(m);
            chain.cost.resize(static_cast<std::size_t>(m) * n * n);
            chain.held.resize(chain.cost.size());
            chain.now.resize(m);
            chain.current.resize(m + 1);
            chain.fixed.resize(m + 1);
            for (int i = 0; i < m; ++i) {
                const int cell = cell_at(line, first + i);
                const int r = along_rows ? line : first + i;
                const int c = along_rows ? first + i : line;
                const std::array<int, 4>& e = p.edge[cell];
                const double target = p.target[cell];
                chain.cells[i] = cell;
                chain.current[i] = e[before];
                chain.fixed[i] = fixed_at(line, first + i);
                chain.now[i] = cell_cost(p, e[side_left], e[side_top], e[side_right], e[side_bottom], target);
                const bool own_a = along_rows ? own_side(r, c, -1, 0) : own_side(r, c, 0, -1);
                const bool own_b = along_rows ? own_side(r, c, 1, 0) : own_side(r, c, 0, 1);
                const int a_low = own_a ? 0 : e[held_a];
                const int a_high = own_a ? n - 1 : e[held_a];
                const int b_low = own_b ? 0 : e[held_b];
                const int b_high = own_b ? n - 1 : e[held_b];
                const std::size_t at = static_cast<std::size_t>(i) * n * n;
                for (int x = 0; x < n; ++x)
                    for (int y = 0; y < n; ++y) {
                        auto cost_of = [&](int ha, int hb) {
                            return along_rows ? cell_cost(p, x, ha, y, hb, target)
                                              : cell_cost(p, ha, x, hb, y, target);
                        };
                        // The ids now win ties, so no side changes without gain.
                        int best_a = e[held_a];
                        int best_b = e[held_b];
                        double best = cost_of(best_a, best_b);
                        for (int ha = a_low; ha <= a_high; ++ha)
                            for (int hb = b_low; hb <= b_high; ++hb) {
                                const double v = cost_of(ha, hb);
                                if (v < best) {
                                    best = v;
                                    best_a = ha;
                                    best_b = hb;
                                }
                            }
                        chain.cost[at + x * n + y] = best;
                        chain.held[at + x * n + y] = best_a * n + best_b;
                    }
            }
            chain.current[m] = p.edge[chain.cells[m - 1]][after];
            chain.fixed[m] = fixed_at(line, last + 1);

            if (!solve_chain(chain, n)) continue;
            ++improved;
            for (int i = 0; i < m; ++i) {
                std::array<int, 4>& e = p.edge[chain.cells[i]];
                e[before] = chain.best[i];
                e[after] = chain.best[i + 1];
                const int held = chain.held[(static_cast<std::size_t>(i) * n + e[before]) * n + e[after]];
                e[held_a] = held / n;
                e[held_b] = held % n;
            }
        }
    }
    return improved;
}

} // namespace

bool parse_refine_mode(const std::string& word, RefineMode& mode)
{
    for (RefineMode m : {RefineMode::off, RefineMode::outline, RefineMode::free}) {
        if (word == refine_mode_name(m)) {
            mode = m;
            return true;
        }
    }
    return false;
}

const char* refine_mode_name(RefineMode mode)
{
    switch (mode) {
    case RefineMode::outline:
        return "outline";
    case RefineMode::free:
        return "free";
    case RefineMode::off:
        break;
    }
    return "off";
}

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

    Chain chain;
    while (result.sweeps < max_sweeps) {
        ++result.sweeps;
        const int improved = solve_lines(p, chain, true) + solve_lines(p, chain, false);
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
    workspace.total_density_error = after;
    result.error_after = after / cells;
    return result;
}
