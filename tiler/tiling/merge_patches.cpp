#include "tiling/merge_patches.h"

#include "tiles/tile_facts.h"
#include "workspace/block_matching.h"

#include <algorithm>
#include <map>
#include <ostream>

namespace {

// What the search for replacements reads besides the patches: the tiles'
// facts, the merge coefficients of the settings and the tiles' quarter turns.
struct MergeTerms {
    const TileFacts& facts;
    double local_coef;
    double average_coef;
    double gradient_coef;
    const std::map<int, int>& quarter_turns;
};

// match_error of the tile densities of two patches over their top-left
// 4 x 4 cells, weighted by the merge coefficients.
double patch_layout_error(const MergeTerms& terms, const Patch& p, const Patch& q)
{
    return match_error(patch_tile_densities(p, terms.facts, 4),
                       patch_tile_densities(q, terms.facts, 4), terms.local_coef,
                       terms.average_coef, terms.gradient_coef);
}

bool same_sides(const Patch& p, const Patch& q)
{
    return p.side[0] == q.side[0] && p.side[1] == q.side[1] && p.side[2] == q.side[2] &&
           p.side[3] == q.side[3];
}

// The edge ids along the four outer sides agree tile by tile, so a
// replacement fits every neighbour the replaced patch fitted. Equal side
// ids alone do not guarantee it for a turned copy whose sequences are not
// uniform (the turn moves sequence ids without reversing them).
bool same_border(const TileFacts& facts, const Patch& p, const Patch& q, int s)
{
    for (int k = 0; k < s; ++k) {
        if (facts.edges[p.tile[k][0]][side_left] != facts.edges[q.tile[k][0]][side_left] ||
            facts.edges[p.tile[k][s - 1]][side_right] != facts.edges[q.tile[k][s - 1]][side_right] ||
            facts.edges[p.tile[0][k]][side_top] != facts.edges[q.tile[0][k]][side_top] ||
            facts.edges[p.tile[s - 1][k]][side_bottom] != facts.edges[q.tile[s - 1][k]][side_bottom])
            return false;
    }
    return true;
}

int count_of(const std::map<int, int>& class_times, int cls)
{
    auto it = class_times.find(cls);
    return it == class_times.end() ? 0 : it->second;
}

int positive_classes(const std::map<int, int>& class_times)
{
    int count = 0;
    for (const auto& entry : class_times)
        if (entry.second > 0)
            ++count;
    return count;
}

// Re-points every placement of `k` (scale index a) to `q`.
void repoint(TilingWorkspace& workspace, int a, int s, const Patch& k, const Patch& q)
{
    for (int row = 0; row < workspace.grid_rows; row += s)
        for (int col = 0; col < workspace.grid_cols; col += s) {
            if (workspace.patch_scale_at[row][col] != a || workspace.cell_patch[row][col] != k.index)
                continue;
            for (int y = 0; y < s && row + y < workspace.grid_rows; ++y)
                for (int x = 0; x < s && col + x < workspace.grid_cols; ++x) {
                    workspace.cell_tile[row + y][col + x] = q.tile[y][x];
                    workspace.cell_patch[row + y][col + x] = q.index;
                }
        }
}

// The best replacement of a member of a class: a patch of another usable
// class, as it is (turned = false) or a quarter turn of it (turned = true),
// with the member's sides and border, nearest in layout to the class's
// first record; the earliest wins on equal error.
struct Replacement {
    int index = -1;      // position in the list of the patch it is, or is turned from; -1 none
    Patch patch;         // the replacement as it would be laid
    double error = 1000; // its layout error
};

Replacement find_replacement(const std::vector<Patch>& copy, const Patch& member,
                             const Patch& first, int cls, const std::map<int, int>& class_times,
                             const MergeTerms& terms, int s, bool turned)
{
    Replacement best;
    for (size_t j = 0; j < copy.size(); ++j) {
        const Patch& usable = copy[j];
        if (usable.class_id == cls || usable.class_id == -1)
            continue;
        const int t = count_of(class_times, usable.class_id);
        if (t == 0 || t == -1)
            continue;
        const Patch candidate = turned ? rotate_quarter(usable, terms.quarter_turns) : usable;
        if (!same_sides(candidate, member) || !same_border(terms.facts, candidate, member, s))
            continue;
        const double e = patch_layout_error(terms, candidate, first);
        if (e < best.error) {
            best.error = e;
            best.index = static_cast<int>(j);
            best.patch = candidate;
        }
    }
    return best;
}

// Moves the placements of copy[member] (class cls, scale index a) to the
// best replacement under `thr`, a patch of the list or else a new turned
// copy appended to it, and retires the member. False when none qualifies.
bool merge_member(TilingWorkspace& workspace, int a, int s, std::vector<Patch>& copy,
                  size_t member, size_t first, int cls, double thr, const MergeTerms& terms,
                  std::map<int, int>& class_times, std::ostream& out)
{
    const Replacement direct =
        find_replacement(copy, copy[member], copy[first], cls, class_times, terms, s, false);
    const int moved = copy[member].use_count;
    const int old_class = copy[member].class_id;
    double best = direct.error;
    int new_class = -1;
    if (direct.index >= 0) {
        if (direct.error > thr)
            return false;
        Patch& q = copy[direct.index];
        repoint(workspace, a, s, copy[member], q);
        class_times[old_class] -= moved;
        out << class_times[old_class] << std::endl;
        class_times[q.class_id] += moved;
        q.use_count += moved;
        new_class = q.class_id;
    } else {
        const Replacement turned =
            find_replacement(copy, copy[member], copy[first], cls, class_times, terms, s, true);
        if (turned.index < 0 || turned.error > thr)
            return false;
        Patch added = turned.patch;
        added.index = static_cast<int>(copy.size());
        added.use_count = moved;
        repoint(workspace, a, s, copy[member], added);
        class_times[old_class] -= moved;
        class_times[added.class_id] += moved;
        new_class = added.class_id;
        best = turned.error;
        copy.push_back(added);
    }
    // copy may have grown: refer to the member by position again.
    Patch& k = copy[member];
    k.use_count = 0;
    k.class_id = -1;
    out << "change " << cls << " " << new_class << " " << best << std::endl;
    return true;
}

// Tries to merge the used members of class `cls` into other classes; true
// when one of them moved.
bool merge_class(TilingWorkspace& workspace, int a, int s, std::vector<Patch>& copy, int cls,
                 int times, const MergeTerms& terms, std::map<int, int>& class_times,
                 std::ostream& out)
{
    const double thr = times < 5 ? 0.08 : 0.04;
    std::vector<size_t> run;
    for (size_t p = 0; p < copy.size(); ++p)
        if (copy[p].class_id == cls)
            run.push_back(p);
    if (run.empty())
        return false;
    const size_t first = run.front();
    bool changed = false;
    for (size_t member : run) {
        if (copy[member].use_count <= 0)
            continue;
        if (merge_member(workspace, a, s, copy, member, first, cls, thr, terms, class_times, out))
            changed = true;
    }
    return changed;
}

} // namespace

void merge_similar_patches(TilingWorkspace& workspace, const RunRecord& run, const std::vector<SourceTile>& tiles,
                           const std::vector<BoundaryEdge>& /*edges*/, int scale_index,
                           const RunParameters& settings, const std::map<int, int>& quarter_turns)
{
    std::ostream& out = *run.console;
    const int a = scale_index;
    if (a < 0 || a >= workspace.scale_count || a >= static_cast<int>(workspace.patch_g.size()))
        return;
    const int s = scale_sides[a];
    PatchGroup& group = workspace.patch_g[a];
    std::map<int, int>& class_times = group.class_times;
    const TileFacts facts = tile_facts(tiles);
    const MergeTerms terms{facts, settings.local_coef, settings.average_coef, settings.gradient_coef,
                           quarter_turns};

    out << "\n" << "post process to merge similar " << a << " scale patches." << "\n" << std::endl;
    std::vector<Patch> copy = group.patch;
    out << " patch.size(): " << copy.size() << std::endl;
    // Stable, so a class's first record is the earliest of it in the group.
    std::stable_sort(copy.begin(), copy.end(),
                     [](const Patch& p, const Patch& q) { return p.class_id < q.class_id; });
    out << " not zero size: " << positive_classes(class_times) << std::endl;

    int changes = 0;
    // Every pass merges one class; placements could in principle move back
    // and forth between two similar classes, so the passes are bounded.
    const size_t pass_limit = 4 * copy.size() + 16;
    bool changed = true;
    for (size_t pass = 0; changed && pass < pass_limit; ++pass) {
        changed = false;
        out << class_times.size() << std::endl;
        for (auto entry = class_times.begin(); entry != class_times.end() && !changed; ++entry) {
            if (entry->second <= 0)
                continue;
            changed = merge_class(workspace, a, s, copy, entry->first, entry->second, terms,
                                  class_times, out);
            if (changed)
                ++changes;
        }
        group.patch = copy;
    }
    out << " not zero size: " << positive_classes(class_times) << std::endl;
    out << "change_number: " << changes << std::endl;
}
