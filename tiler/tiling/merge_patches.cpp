#include "tiling/merge_patches.h"

#include "setup/run_parameters.h"
#include "tiles/tile_facts.h"
#include "workspace/block_matching.h"

#include <algorithm>
#include <iostream>

namespace {

// match_error of the tile densities of two patches over their top-left
// 4 x 4 cells, weighted by the merge coefficients.
double patch_layout_error(const TileFacts& facts, const Patch& p, const Patch& q)
{
    return match_error(patch_tile_densities(p, facts, 4), patch_tile_densities(q, facts, 4),
                       params.local_coef, params.average_coef, params.gradient_coef);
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

} // namespace

void merge_similar_patches(TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                           const std::vector<BoundaryEdge>& /*edges*/, int scale_index)
{
    const int a = scale_index;
    if (a < 0 || a >= workspace.scale_count || a >= static_cast<int>(workspace.patch_g.size()))
        return;
    const int s = scale_sides[a];
    PatchGroup& group = workspace.patch_g[a];
    std::map<int, int>& class_times = group.class_times;
    const TileFacts facts = tile_facts(tiles);

    std::cout << "\n" << "post process to merge similar " << a << " scale patches." << "\n" << std::endl;
    std::vector<Patch> copy = group.patch;
    std::cout << " patch.size(): " << copy.size() << std::endl;
    // Stable, so a class's first record is the earliest of it in the group.
    std::stable_sort(copy.begin(), copy.end(),
                     [](const Patch& p, const Patch& q) { return p.class_id < q.class_id; });
    std::cout << " not zero size: " << positive_classes(class_times) << std::endl;

    int changes = 0;
    // Every pass merges one class; placements could in principle move back
    // and forth between two similar classes, so the passes are bounded.
    const size_t pass_limit = 4 * copy.size() + 16;
    bool changed = true;
    for (size_t pass = 0; changed && pass < pass_limit; ++pass) {
        changed = false;
        std::cout << class_times.size() << std::endl;
        for (auto entry = class_times.begin(); entry != class_times.end() && !changed; ++entry) {
            const int cls = entry->first;
            const int times = entry->second;
            if (times <= 0)
                continue;
            const double thr = times < 5 ? 0.08 : 0.04;
            std::vector<size_t> run;
            for (size_t p = 0; p < copy.size(); ++p)
                if (copy[p].class_id == cls)
                    run.push_back(p);
            if (run.empty())
                continue;
            const size_t first = run.front();
            for (size_t member : run) {
                if (copy[member].use_count <= 0)
                    continue;
                auto usable = [&](const Patch& j) {
                    if (j.class_id == cls || j.class_id == -1)
                        return false;
                    int t = count_of(class_times, j.class_id);
                    return t != 0 && t != -1;
                };
                double best = 1000;
                int direct = -1;
                for (size_t j = 0; j < copy.size(); ++j) {
                    const Patch& candidate = copy[j];
                    if (!usable(candidate) || !same_sides(candidate, copy[member]) ||
                        !same_border(facts, candidate, copy[member], s))
                        continue;
                    double e = patch_layout_error(facts, candidate, copy[first]);
                    if (e < best) {
                        best = e;
                        direct = static_cast<int>(j);
                    }
                }
                const int moved = copy[member].use_count;
                const int old_class = copy[member].class_id;
                if (direct >= 0) {
                    if (best > thr)
                        continue;
                    Patch& q = copy[direct];
                    repoint(workspace, a, s, copy[member], q);
                    class_times[old_class] -= moved;
                    std::cout << class_times[old_class] << std::endl;
                    class_times[q.class_id] += moved;
                    q.use_count += moved;
                } else {
                    Patch turned;
                    bool found = false;
                    for (size_t j = 0; j < copy.size(); ++j) {
                        if (!usable(copy[j]))
                            continue;
                        Patch r = rotate_quarter(copy[j]);
                        if (!same_sides(r, copy[member]) || !same_border(facts, r, copy[member], s))
                            continue;
                        double e = patch_layout_error(facts, r, copy[first]);
                        if (e < best) {
                            best = e;
                            turned = r;
                            found = true;
                        }
                    }
                    if (!found || best > thr)
                        continue;
                    turned.index = static_cast<int>(copy.size());
                    turned.use_count = moved;
                    repoint(workspace, a, s, copy[member], turned);
                    class_times[old_class] -= moved;
                    class_times[turned.class_id] += moved;
                    copy.push_back(turned);
                }
                // copy may have grown: refer to the member by position again.
                Patch& k = copy[member];
                const int new_class = direct >= 0 ? copy[direct].class_id : copy.back().class_id;
                k.use_count = 0;
                k.class_id = -1;
                std::cout << "change " << cls << " " << new_class << " " << best << std::endl;
                changed = true;
            }
            if (changed)
                ++changes;
        }
        group.patch = copy;
    }
    std::cout << " not zero size: " << positive_classes(class_times) << std::endl;
    std::cout << "change_number: " << changes << std::endl;
}
