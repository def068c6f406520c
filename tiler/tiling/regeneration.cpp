#include "tiling/regeneration.h"

#include "patches/density_presets.h"
#include "setup/number_text.h"
#include "setup/run_parameters.h"
#include "workspace/block_matching.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace {

using Pattern = std::vector<double>;

// The rungs 0, 0.05, 0.10, ... built by repeated addition while at most 1,
// closed by the first sum past 1 (1.0000000000000002), so that the top of
// the density range has a rung of its own.
const std::vector<double>& ladder()
{
    static const std::vector<double> rungs = [] {
        std::vector<double> r;
        double v = 0.0;
        for (; v <= 1.0; v += 0.05)
            r.push_back(v);
        r.push_back(v);
        return r;
    }();
    return rungs;
}

// Nearest rung; a value midway takes the lower one, and a value outside
// [0, 1] lands on the end rung nearest to it.
double quantise(double value)
{
    const std::vector<double>& rungs = ladder();
    double best = rungs[0];
    double best_gap = std::fabs(value - rungs[0]);
    for (double rung : rungs) {
        double gap = std::fabs(value - rung);
        if (gap < best_gap) {
            best_gap = gap;
            best = rung;
        }
    }
    return best;
}

int pattern_side(const Pattern& p)
{
    return block_side(p.size());
}

double mean_of(const Pattern& p)
{
    double sum = 0;
    for (double v : p)
        sum += v;
    return p.empty() ? 0.0 : sum / static_cast<double>(p.size());
}

// No row may rise by more than 0.16 from one cell to the next, left to right.
bool rows_never_rise(const Pattern& p)
{
    int d = pattern_side(p);
    for (int y = 0; y < d; ++y)
        for (int x = 0; x + 1 < d; ++x)
            if (p[y * d + x + 1] - p[y * d + x] > 0.16)
                return false;
    return true;
}

// Band 0..4 of a pattern by its mean density.
int density_band(const Pattern& p)
{
    double m = mean_of(p);
    if (m < 0.35)
        return 0;
    if (m < 0.45)
        return 1;
    if (m < 0.55)
        return 2;
    if (m < 0.65)
        return 3;
    return 4;
}

// Mean of a band weighted by how often each pattern (in any turn) occurred.
Pattern weighted_mean(const std::vector<Pattern>& band,
                      const std::map<std::vector<double>, int>& occurrences, std::ostream& out)
{
    if (band.empty())
        return {};
    if (band.size() == 1)
        return band[0];
    Pattern mean(band[0].size(), 0.0);
    double weight_sum = 0;
    for (const Pattern& p : band) {
        int w = 0;
        for (PatternTurn turn : {PatternTurn::none, PatternTurn::quarter_ccw, PatternTurn::half,
                                 PatternTurn::quarter_cw}) {
            auto it = occurrences.find(rotate_pattern(p, turn));
            if (it != occurrences.end()) {
                w = it->second;
                break;
            }
        }
        for (size_t k = 0; k < mean.size(); ++k)
            mean[k] += w * p[k];
        weight_sum += w;
    }
    // Every turned pattern comes from a gathered key, so the sum is positive.
    for (double& v : mean) {
        v /= weight_sum;
        out << v << " ";
    }
    out << weight_sum << std::endl;
    return mean;
}

std::string image_name(const RunRecord& run, const std::string& stem, int s)
{
    return run.result_folder + stem + integer_text(s) + ".png";
}

// Bands, display samples and weighted means of one direction list.
void summarise_list(TilingWorkspace& workspace, RunRecord& run, const std::vector<Pattern>& list,
                    const std::string& label, const std::string& stem, int s)
{
    std::ostream& out = *run.console;
    if (list.empty())
        return;
    std::vector<Pattern> bands[5];
    for (const Pattern& p : list)
        bands[density_band(p)].push_back(p);
    out << label << bands[0].size();
    for (int k = 1; k < 5; ++k)
        out << " " << bands[k].size();
    out << std::endl;
    for (int k = 0; k < 5; ++k) {
        std::vector<Pattern> sample = thin_presets(bands[k]);
        if (run.first_gathering == 1)
            draw_presets(run.output,
                         run.result_folder + stem + integer_text(k + 1) + "_" +
                             integer_text(s) + ".png",
                         sample, true, out);
    }
    for (int k = 0; k < 5; ++k) {
        Pattern mean = weighted_mean(bands[k], workspace.regeneration_map, out);
        if (!mean.empty()) {
            DensityPreset preset;
            preset.values = mean;
            preset.weight = 1;
            workspace.sort_density.push_back(preset);
        }
    }
}

float point_distance(cv::Point2f a, cv::Point2f b)
{
    float dx = a.x - b.x;
    float dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

// side_offset_distance over the flat facts: side `ps` of tile p against
// side `qs` of tile q.
// How far the segment ends of side Q sit from those of side P, relative to
// P's length, from the distances of the ends to each side's start.
double offset_between(float to_b_p, float to_a_p, float length_p, int samples_p, float to_b_q,
                      float to_a_q, int samples_q, std::ostream& out)
{
    if (samples_p != samples_q)
        out << "Different size!" << std::endl;
    float db = std::fabs(to_b_p - to_b_q);
    float da = std::fabs(to_a_p - to_a_q);
    return (db + da) / length_p;
}

double offset_distance(const RegenerationTiles& t, int p, int ps, int q, int qs,
                       std::ostream& out)
{
    return offset_between(t.to_b[p][ps], t.to_a[p][ps], t.length[p][ps], t.samples[p][ps],
                          t.to_b[q][qs], t.to_a[q][qs], t.samples[q][qs], out);
}

bool width_in(double w, double lo, double hi)
{
    return w >= lo && w <= hi;
}

// True when every constrained side (id != -1) carries the required edge.
bool edges_fit(const std::array<int, 4>& e, int left, int top, int right, int bottom)
{
    return (left == -1 || e[side_left] == left) && (top == -1 || e[side_top] == top) &&
           (right == -1 || e[side_right] == right) && (bottom == -1 || e[side_bottom] == bottom);
}

// Of the candidates, the one nearest to the target density; lower index on ties.
int nearest_density(const RegenerationTiles& t, const std::vector<int>& candidates, double target)
{
    int best = -1;
    double best_gap = 0;
    for (int c : candidates) {
        double gap = std::fabs(t.density[c] - target);
        if (best == -1 || gap < best_gap) {
            best = c;
            best_gap = gap;
        }
    }
    return best;
}

// pick_inner_tile's edge and width tests of tile c for an inner cell with
// the given right and bottom neighbours (-1 none) and width window [lo, hi].
bool fits_inner_cell(const RegenerationTiles& t, int c, int right, int bottom, double lo, double hi)
{
    if (!edges_fit(t.edges[c], -1, -1, right, bottom))
        return false;
    const std::array<double, 4>& w = t.widths[c];
    if (!width_in(w[side_left], lo, hi) || !width_in(w[side_top], lo, hi))
        return false;
    if (right == -1 && !width_in(w[side_right], lo - 0.01, hi + 0.01))
        return false;
    return bottom != -1 || width_in(w[side_bottom], lo - 0.01, hi + 0.01);
}

// Inner cell of a re-filled patch: best joint fit to the tiles above and
// to the left, then nearest density.
int pick_inner_tile(const RegenerationTiles& t, int above, int before, int right, int bottom,
                    double lo, double hi, double target, std::vector<int>& candidates,
                    std::ostream& out)
{
    candidates.clear();
    double best = 10000;
    int count = static_cast<int>(t.edges.size());
    for (int c = 0; c < count; ++c) {
        if (!fits_inner_cell(t, c, right, bottom, lo, hi))
            continue;
        double x = offset_distance(t, above, side_bottom, c, side_top, out) +
                   offset_distance(t, before, side_right, c, side_left, out);
        if (x <= best) {
            if (best - x > 0.001) {
                candidates.clear();
                best = x;
            }
            candidates.push_back(c);
        }
    }
    return nearest_density(t, candidates, target);
}

// What the scans of one regeneration (fixed width window [lo, hi]) share:
// per tile side a shape number, equal for sides of equal segment ends and
// sample count, so that the offsets of all tiles against one side are
// looked up from a table of the few distinct shapes; and the tiles that
// pass the edge and width tests of each kind of cell, in index order.
class RegenerationIndex {
public:
    RegenerationIndex(const RegenerationTiles& t, double lo, double hi)
        : t_(t), lo_(lo), hi_(hi), shape_(t.edges.size())
    {
        for (int side = 0; side < 4; ++side) {
            std::map<std::tuple<std::uint32_t, std::uint32_t, int>, int> number;
            for (std::size_t c = 0; c < t.edges.size(); ++c) {
                const auto key = std::make_tuple(bits(t.to_a[c][side]), bits(t.to_b[c][side]),
                                                 t.samples[c][side]);
                const auto found = number.emplace(key, static_cast<int>(shapes_[side].size()));
                if (found.second)
                    shapes_[side].push_back({t.to_a[c][side], t.to_b[c][side], t.samples[c][side]});
                shape_[c][side] = found.first->second;
            }
            samples_[side] = shapes_[side].empty() ? -1 : shapes_[side][0].samples;
            for (const Shape& shape : shapes_[side])
                if (shape.samples != samples_[side])
                    samples_[side] = -1;
        }
    }

    // Candidates of an inner cell (pick_inner_tile's edge and width tests)
    // and beside each the pair of its top and left shape numbers, top *
    // shapes(side_left) + left: the fit of a candidate is that of its pair.
    struct InnerList {
        bool built = false;
        std::vector<int> tiles;
        std::vector<int> pairs;
    };
    const InnerList& inner(int right, int bottom)
    {
        InnerList& list = inner_lists_[{right, bottom}];
        if (!list.built) {
            const int lefts = shapes(side_left);
            for (int c = 0; c < static_cast<int>(t_.edges.size()); ++c)
                if (fits_inner_cell(t_, c, right, bottom, lo_, hi_)) {
                    list.tiles.push_back(c);
                    list.pairs.push_back(shape_[c][side_top] * lefts + shape_[c][side_left]);
                }
            list.built = true;
        }
        return list;
    }

    // The number of distinct shapes of a side.
    int shapes(int side) const { return static_cast<int>(shapes_[side].size()); }

    // Candidates of an edge cell (pick_edge_tile's edge and width tests).
    const std::vector<int>& edge(EdgeCell cell, int left, int top, int right, int bottom)
    {
        EdgeList& list = lists_[std::make_tuple(static_cast<int>(cell), left, top, right, bottom)];
        if (!list.built) {
            list.built = true;
            for (int c = 0; c < static_cast<int>(t_.edges.size()); ++c) {
                if (!edges_fit(t_.edges[c], left, top, right, bottom))
                    continue;
                const std::array<double, 4>& w = t_.widths[c];
                bool widths_ok = true;
                if (cell == EdgeCell::first) {
                    widths_ok = width_in(w[side_right], lo_, hi_) && width_in(w[side_bottom], lo_, hi_);
                } else if (cell == EdgeCell::first_row) {
                    widths_ok = width_in(w[side_left], lo_, hi_) &&
                                width_in(w[side_bottom], lo_, hi_) &&
                                (right != -1 || width_in(w[side_right], lo_, hi_));
                } else {
                    widths_ok = width_in(w[side_right], lo_, hi_) && width_in(w[side_top], lo_, hi_) &&
                                (bottom != -1 || width_in(w[side_bottom], lo_, hi_));
                }
                if (widths_ok)
                    list.tiles.push_back(c);
            }
        }
        return list.tiles;
    }

    // offset_distance(t, p, ps, c, qs) for every shape of side qs, by shape
    // number; false (table unset) when some shape has another sample count
    // than side ps of p, whose report the plain scan must give in its order.
    bool offsets(int p, int ps, int qs, std::vector<double>& table) const
    {
        if (samples_[qs] < 0 || samples_[qs] != t_.samples[p][ps])
            return false;
        table.clear();
        for (const Shape& q : shapes_[qs]) {
            const float db = std::fabs(t_.to_b[p][ps] - q.to_b);
            const float da = std::fabs(t_.to_a[p][ps] - q.to_a);
            table.push_back((db + da) / t_.length[p][ps]);
        }
        return true;
    }

    int shape(int tile, int side) const { return shape_[tile][side]; }

private:
    struct Shape {
        float to_a;
        float to_b;
        int samples;
    };
    using ListKey = std::tuple<int, int, int, int, int>; // cell kind, left, top, right, bottom

    static std::uint32_t bits(float value)
    {
        std::uint32_t b = 0;
        std::memcpy(&b, &value, sizeof b);
        return b;
    }

    const RegenerationTiles& t_;
    double lo_;
    double hi_;
    std::vector<std::array<int, 4>> shape_; // shape_[tile][side]
    std::vector<Shape> shapes_[4];          // the distinct shapes per side
    int samples_[4] = {};                   // the sample count of all shapes of a side, or -1
    struct EdgeList {
        bool built = false; // made, empty or not
        std::vector<int> tiles;
    };
    std::map<ListKey, EdgeList> lists_;
    std::map<std::pair<int, int>, InnerList> inner_lists_; // by right, bottom edge
};

// pick_inner_tile through the index: the same candidates in the same order,
// their offsets read from the shape tables.
int pick_inner_indexed(const RegenerationTiles& t, RegenerationIndex& index, int above, int before,
                       int right, int bottom, double lo, double hi, double target,
                       std::vector<int>& candidates, std::vector<double> (&tables)[3],
                       std::ostream& out)
{
    if (!index.offsets(above, side_bottom, side_top, tables[0]) ||
        !index.offsets(before, side_right, side_left, tables[1]))
        return pick_inner_tile(t, above, before, right, bottom, lo, hi, target, candidates, out);
    const RegenerationIndex::InnerList& list = index.inner(right, bottom);
    // The fit of every pair of shapes (the same sum as per candidate),
    // while there are fewer pairs than candidates; else per candidate.
    const int tops = index.shapes(side_top);
    const int lefts = index.shapes(side_left);
    std::vector<double>& fit = tables[2];
    const bool by_pair = static_cast<std::size_t>(tops) * lefts <= list.tiles.size();
    if (by_pair) {
        fit.resize(static_cast<std::size_t>(tops) * lefts);
        for (int a = 0; a < tops; ++a)
            for (int b = 0; b < lefts; ++b)
                fit[a * lefts + b] = tables[0][a] + tables[1][b];
    }
    candidates.clear();
    double best = 10000;
    for (std::size_t k = 0; k < list.tiles.size(); ++k) {
        const int c = list.tiles[k];
        const double x = by_pair ? fit[list.pairs[k]]
                                 : tables[0][index.shape(c, side_top)] +
                                       tables[1][index.shape(c, side_left)];
        if (x <= best) {
            if (best - x > 0.001) {
                candidates.clear();
                best = x;
            }
            candidates.push_back(c);
        }
    }
    return nearest_density(t, candidates, target);
}

// pick_edge_tile through the index.
int pick_edge_indexed(int previous, const RegenerationTiles& t, RegenerationIndex& index,
                      EdgeCell cell, int left, int right, int top, int bottom, double lo,
                      double hi, double target, std::vector<int>& candidates,
                      std::vector<double>& table, std::ostream& out)
{
    const int from = cell == EdgeCell::first_row ? side_right : side_bottom;
    const int to = cell == EdgeCell::first_row ? side_left : side_top;
    if (cell != EdgeCell::first && !index.offsets(previous, from, to, table))
        return pick_edge_tile(previous, t, cell, left, right, top, bottom, lo, hi, target, out);
    const std::vector<int>& qualifying = index.edge(cell, left, top, right, bottom);
    if (cell == EdgeCell::first)
        return nearest_density(t, qualifying, target);
    // Only the candidates with the smallest offset (exact ties together) stay.
    double smallest = 0;
    for (std::size_t k = 0; k < qualifying.size(); ++k) {
        const double fit = table[index.shape(qualifying[k], to)];
        if (k == 0 || fit < smallest)
            smallest = fit;
    }
    candidates.clear();
    for (int c : qualifying)
        if (table[index.shape(c, to)] == smallest)
            candidates.push_back(c);
    return nearest_density(t, candidates, target);
}

// The first id from `id` on that is not in `taken`. `skip` maps taken ids
// met before to an id at or before the first free one after them; as ids
// are only ever added, that stays true, and long runs of taken ids (every
// round hands out ids from the same starts) are crossed in a few steps.
int first_free_id(const std::set<int>& taken, std::unordered_map<int, int>& skip, int id)
{
    std::vector<int> path;
    while (taken.count(id) != 0) {
        path.push_back(id);
        const auto jump = skip.find(id);
        id = jump == skip.end() ? id + 1 : jump->second;
    }
    for (int met : path)
        skip[met] = id;
    return id;
}

// regenerate_patch with the scans of a shared index.
bool refill_patch(const PatchGroup& group, Patch& patch, const RegenerationTiles& tiles,
                  RegenerationIndex& index, double lo, double hi,
                  const std::vector<double>& pattern, std::ostream& out)
{
    int m = patch.rows;
    if (m < 1 || m > patch_capacity || pattern.size() < static_cast<size_t>(m) * m)
        return false;
    const std::vector<int>& left_seq = group.sq[patch.side[patch_left]];
    const std::vector<int>& bottom_seq = group.sq[patch.side[patch_bottom]];
    const std::vector<int>& top_seq = group.sq[patch.side[patch_top]];
    const std::vector<int>& right_seq = group.sq[patch.side[patch_right]];
    int chosen[patch_capacity][patch_capacity];
    std::vector<int> candidates;
    candidates.reserve(tiles.edges.size());
    std::vector<double> tables[3]; // offsets above, offsets before, fits by shape pair
    for (int d = 0; d < m; ++d)
        for (int b = 0; b < m; ++b) {
            int top = d == 0 ? top_seq[b] : -1;
            int bottom = d == m - 1 ? bottom_seq[b] : -1;
            int left = b == 0 ? left_seq[d] : -1;
            int right = b == m - 1 ? right_seq[d] : -1;
            double target = pattern[d * m + b];
            int tile;
            if (d == 0 && b == 0)
                tile = pick_edge_indexed(-1, tiles, index, EdgeCell::first, left, right, top,
                                         bottom, lo, hi, target, candidates, tables[0], out);
            else if (d == 0)
                tile = pick_edge_indexed(chosen[0][b - 1], tiles, index, EdgeCell::first_row, left,
                                         right, top, bottom, lo, hi, target, candidates,
                                         tables[0], out);
            else if (b == 0)
                tile = pick_edge_indexed(chosen[d - 1][0], tiles, index, EdgeCell::first_column,
                                         left, right, top, bottom, lo, hi, target, candidates,
                                         tables[0], out);
            else
                tile = pick_inner_indexed(tiles, index, chosen[d - 1][b], chosen[d][b - 1], right,
                                          bottom, lo, hi, target, candidates, tables, out);
            if (tile < 0)
                return false;
            chosen[d][b] = tile;
        }
    double ink = 0;
    for (int d = 0; d < m; ++d)
        for (int b = 0; b < m; ++b) {
            patch.tile[d][b] = chosen[d][b];
            ink += tiles.ink[chosen[d][b]];
        }
    const double side_pixels = static_cast<double>(tile_pixels) * m;
    patch.density = ink / (side_pixels * side_pixels);
    return true;
}

} // namespace

RegenerationTiles regeneration_tiles(const std::vector<SourceTile>& tiles)
{
    RegenerationTiles t;
    size_t n = tiles.size();
    t.edges.resize(n);
    t.widths.resize(n);
    t.to_a.resize(n);
    t.to_b.resize(n);
    t.length.resize(n);
    t.samples.resize(n);
    t.ink.resize(n);
    t.density.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const SourceTile& tile = tiles[i];
        for (int k = 0; k < 4; ++k) {
            const TileSide& side = tile.sides[k];
            t.edges[i][k] = side.edge_id;
            t.widths[i][k] = side.edge.width;
            t.to_a[i][k] = point_distance(side.segment_a, side.start);
            t.to_b[i][k] = point_distance(side.segment_b, side.start);
            t.length[i][k] = point_distance(side.start, side.end);
            t.samples[i][k] = side.sample_count;
        }
        t.ink[i] = tile.ink;
        t.density[i] = tile.ink / tile_area;
    }
    return t;
}

std::vector<double> rotate_pattern(const std::vector<double>& pattern, PatternTurn turn)
{
    int d = pattern_side(pattern);
    std::vector<double> turned(pattern);
    for (int y = 0; y < d; ++y)
        for (int x = 0; x < d; ++x) {
            double v = pattern[y * d + x];
            switch (turn) {
            case PatternTurn::quarter_ccw: v = pattern[x * d + (d - 1 - y)]; break;
            case PatternTurn::half: v = pattern[(d - 1 - y) * d + (d - 1 - x)]; break;
            case PatternTurn::quarter_cw: v = pattern[(d - 1 - x) * d + y]; break;
            case PatternTurn::none: break;
            }
            turned[y * d + x] = v;
        }
    return turned;
}

double side_offset_distance(const TileSide& p, const TileSide& q, std::ostream& out)
{
    return offset_between(point_distance(p.segment_b, p.start), point_distance(p.segment_a, p.start),
                          point_distance(p.start, p.end), p.sample_count,
                          point_distance(q.segment_b, q.start), point_distance(q.segment_a, q.start),
                          q.sample_count, out);
}

int pick_edge_tile(int previous, const RegenerationTiles& tiles, EdgeCell cell, int left,
                   int right, int top, int bottom, double lo, double hi, double target,
                   std::ostream& out)
{
    std::vector<int> candidates;
    std::vector<double> fit;
    int count = static_cast<int>(tiles.edges.size());
    for (int c = 0; c < count; ++c) {
        if (!edges_fit(tiles.edges[c], left, top, right, bottom))
            continue;
        const std::array<double, 4>& w = tiles.widths[c];
        bool widths_ok = true;
        if (cell == EdgeCell::first) {
            widths_ok = width_in(w[side_right], lo, hi) && width_in(w[side_bottom], lo, hi);
        } else if (cell == EdgeCell::first_row) {
            widths_ok = width_in(w[side_left], lo, hi) && width_in(w[side_bottom], lo, hi) &&
                        (right != -1 || width_in(w[side_right], lo, hi));
        } else {
            widths_ok = width_in(w[side_right], lo, hi) && width_in(w[side_top], lo, hi) &&
                        (bottom != -1 || width_in(w[side_bottom], lo, hi));
        }
        if (!widths_ok)
            continue;
        candidates.push_back(c);
        if (cell == EdgeCell::first_row)
            fit.push_back(offset_distance(tiles, previous, side_right, c, side_left, out));
        else if (cell == EdgeCell::first_column)
            fit.push_back(offset_distance(tiles, previous, side_bottom, c, side_top, out));
    }
    if (cell != EdgeCell::first) {
        // Only the candidates with the smallest offset (exact ties together) stay.
        double smallest = 0;
        for (size_t k = 0; k < fit.size(); ++k)
            if (k == 0 || fit[k] < smallest)
                smallest = fit[k];
        std::vector<int> kept;
        for (size_t k = 0; k < fit.size(); ++k)
            if (fit[k] == smallest)
                kept.push_back(candidates[k]);
        candidates.swap(kept);
    }
    return nearest_density(tiles, candidates, target);
}

bool regenerate_patch(const PatchGroup& group, Patch& patch, const RegenerationTiles& tiles,
                      double lo, double hi, const std::vector<double>& pattern,
                      std::ostream& out)
{
    RegenerationIndex index(tiles, lo, hi);
    return refill_patch(group, patch, tiles, index, lo, hi, pattern, out);
}

void generate_new_patches(PatchGroup& group, std::vector<SupplementPatch>& made,
                          const std::vector<SourceTile>& tiles,
                          const std::map<int, int>& quarter_turns,
                          std::vector<DensityPreset> presets, std::ostream& out)
{
    int N = static_cast<int>(group.patch.size());
    int R = static_cast<int>(presets.size());
    out << "Compute " << N << " patch_bounds!" << std::endl;
    size_t before = made.size();
    if (R > 0) {
        RegenerationTiles facts = regeneration_tiles(tiles);
        RegenerationIndex index(facts, 0.0, 1.0);
        std::unordered_map<int, int> skip;
        made.reserve(before + static_cast<size_t>(N) * R * 4);
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < R; ++j) {
                Patch q = group.patch[i];
                if (!refill_patch(group, q, facts, index, 0.0, 1.0, presets[j].values, out))
                    continue;
                q.use_count = 0;
                const int cid = first_free_id(group.class_ids, skip, R * i + j + N);
                group.class_ids.insert(cid);
                q.class_id = cid;
                made.push_back({q, i});
                for (int turn = 0; turn < 3; ++turn) {
                    Patch r = rotate_quarter(made.back().patch, quarter_turns);
                    r.class_id = cid;
                    made.push_back({r, i});
                }
            }
    }
    out << "Generate " << made.size() - before << " new patches!" << std::endl;
}

namespace {

// Whether no cell of the s*s block whose bottom-right cell is (i, j) is tiled.
bool block_untiled(const TilingWorkspace& workspace, int i, int j, int s)
{
    for (int y = i - s + 1; y <= i; ++y)
        for (int x = j - s + 1; x <= j; ++x)
            if (workspace.cell_state[y][x] != -1)
                return false;
    return true;
}

// Counts the quantised density patterns of the untiled aligned s*s blocks
// in workspace.regeneration_map and returns the distinct ones in the order
// they are first met.
std::vector<Pattern> count_rest_patterns(TilingWorkspace& workspace, int s)
{
    std::vector<Pattern> distinct;
    for (int i = s - 1; i < workspace.grid_rows; i += s)
        for (int j = s - 1; j < workspace.grid_cols; j += s) {
            if (!block_untiled(workspace, i, j, s))
                continue;
            Pattern p;
            p.reserve(static_cast<size_t>(s) * s);
            for (int y = i - s + 1; y <= i; ++y)
                for (int x = j - s + 1; x <= j; ++x)
                    p.push_back(quantise(workspace.density_map[y][x]));
            auto it = workspace.regeneration_map.find(p);
            if (it == workspace.regeneration_map.end()) {
                workspace.regeneration_map.emplace(p, 1);
                distinct.push_back(p);
            } else {
                ++it->second;
            }
        }
    return distinct;
}

struct PatternGradient {
    float gx = 0; // sum of dx * (neighbour - cell)
    float gy = 0; // sum of dy * (neighbour - cell)
};

// Prewitt sums of (neighbour - cell) over every cell, single precision.
PatternGradient pattern_gradient(const Pattern& p)
{
    const int d = pattern_side(p);
    PatternGradient g;
    for (int y = 0; y < d; ++y)
        for (int x = 0; x < d; ++x)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    int ny = y + dy;
                    int nx = x + dx;
                    if ((dy == 0 && dx == 0) || ny < 0 || ny >= d || nx < 0 || nx >= d)
                        continue;
                    double diff = p[ny * d + nx] - p[y * d + x];
                    g.gx = static_cast<float>(g.gx + dx * diff);
                    g.gy = static_cast<float>(g.gy + dy * diff);
                }
    return g;
}

struct PatternDirection {
    bool kept = false;                     // steep enough and near an axis or a diagonal
    PatternTurn turn = PatternTurn::none;  // turns the density to fall from top to bottom
    bool diagonal = false;                 // near a diagonal rather than an axis
};

// The turn that makes the density fall from top to bottom; patterns with a
// weak gradient or one between the axes and the diagonals are left out.
PatternDirection pattern_direction(const PatternGradient& g)
{
    PatternDirection direction;
    const float gx = g.gx;
    const float gy = g.gy;
    float magnitude = std::sqrt(gx * gx + gy * gy);
    if (magnitude < 2.0f)
        return direction;
    int theta = static_cast<int>(std::acos(gx / magnitude) * 57.29577951471995);
    direction.kept = true;
    if (theta <= 10)
        direction.turn = PatternTurn::half;
    else if (theta >= 80 && theta <= 100)
        direction.turn = gy < 0 ? PatternTurn::quarter_ccw : PatternTurn::quarter_cw;
    else if (theta >= 170)
        direction.turn = PatternTurn::none;
    else if (theta > 35 && theta < 55) {
        direction.turn = gy < 0 ? PatternTurn::quarter_ccw : PatternTurn::half;
        direction.diagonal = true;
    } else if (theta > 125 && theta < 145) {
        direction.turn = gy >= 0 ? PatternTurn::quarter_cw : PatternTurn::none;
        direction.diagonal = true;
    } else {
        direction.kept = false;
    }
    return direction;
}

} // namespace

void gather_rest_boundaries(TilingWorkspace& workspace, RunRecord& run, int s)
{
    std::ostream& out = *run.console;
    workspace.sort_density.clear();
    workspace.regeneration_map.clear();
    const std::vector<Pattern> distinct = count_rest_patterns(workspace, s);
    if (run.first_gathering == 1)
        draw_presets(run.output, image_name(run, "all_sup_", s), distinct, true,
                     out);

    std::vector<Pattern> diagonal;
    std::vector<Pattern> axis;
    for (const auto& entry : workspace.regeneration_map) {
        const Pattern& p = entry.first;
        const PatternDirection direction = pattern_direction(pattern_gradient(p));
        if (!direction.kept)
            continue;
        Pattern turned = rotate_pattern(p, direction.turn);
        if (!rows_never_rise(turned))
            continue;
        (direction.diagonal ? diagonal : axis).push_back(turned);
    }
    if (run.first_gathering == 1) {
        draw_presets(run.output, image_name(run, "dia_", s), diagonal, true, out);
        draw_presets(run.output, image_name(run, "hor_", s), axis, true, out);
    }
    out << "diagonal size " << diagonal.size() << std::endl;
    out << "horizonal size " << axis.size() << std::endl;
    summarise_list(workspace, run, diagonal, "diagonal each size ", "dia_l", s);
    summarise_list(workspace, run, axis, "horizonal each size ", "hor_l", s);
    if (run.first_gathering == 1) {
        std::vector<Pattern> lists;
        for (const DensityPreset& preset : workspace.sort_density)
            lists.push_back(preset.values);
        draw_presets(run.output, image_name(run, "new_gathering_", s), lists, true,
                     out);
    }
}
