/*
 * Builds the set of single-tile patches, one for each rotation class of side combinations over a
 * few chosen edges, and gives each patch a tile. first_scale_step drives the work on patch_g[0]:
 * it picks the edges, enumerates the combinations, sets the presets, assigns tiles and sorts by
 * density. The order matters, because base_combinations fills group.patch, which
 * first_scale_patches then completes in place, reading the presets that must be ready by then.
 * Tiles are shared out by a stable pairing of patches with preset slots, so the set spreads over
 * the densities instead of crowding around one.
 */
#include "patches/first_scale.h"

#include "patches/stable_pairing.h"
#include "setup/run_parameters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <ostream>
#include <set>

void base_combinations(PatchGroup& group, const std::vector<int>& ids, std::ostream& out)
{
    out << "Candidate number of each edge: " << ids.size() << '\n';
    for (int id : ids)
        out << id << "   ";
    out << '\n';

    const int m = group.tiles_per_side;
    const int count = static_cast<int>(ids.size());
    // The clamps keep every index into ids valid, even when the group asks for more choices than
    // there are ids; with no ids the loops do nothing and both patch lists end up empty.
    const int lr = std::clamp(group.side_choices_lr, 0, count);
    const int tb = std::clamp(group.side_choices_tb, 0, count);
    std::vector<Patch> all;
    // Left and right run over lr ids, top and bottom over tb, which gives lr * lr * tb * tb
    // records: three ids on each side make 81, which the turn test below reduces to 24.
    for (int l = 0; l < lr; ++l)
        for (int t = 0; t < tb; ++t)
            for (int r = 0; r < lr; ++r)
                for (int b = 0; b < tb; ++b) {
                    Patch p;
                    p.rows = m;
                    p.cols = m;
                    p.side[patch_left] = ids[l];
                    p.side[patch_bottom] = ids[b];
                    p.side[patch_top] = ids[t];
                    p.side[patch_right] = ids[r];
                    all.push_back(p);
                }
    out << "The number of this scale's patch: " << all.size() << '\n';

    // The key (top, right, bottom, left) and its cyclic shifts name the four
    // quarter turns of a combination. Keys are compared as id tuples, so ids
    // of several digits cannot run together into a false match.
    using Key = std::array<int, 4>;
    std::set<Key> seen;
    std::vector<Patch> kept;
    for (const Patch& p : all) {
        const int l = p.side[patch_left];
        const int t = p.side[patch_top];
        const int r = p.side[patch_right];
        const int b = p.side[patch_bottom];
        const Key keys[4] = {{t, r, b, l}, {l, t, r, b}, {b, l, t, r}, {r, b, l, t}};
        bool known = false;
        for (const Key& key : keys)
            known = known || seen.count(key) > 0;
        if (known)
            continue;
        // Only the unturned key is stored, since each later record tests all four of its own
        // turns. With left, top, right, bottom = 1, 1, 1, 2 kept as key (1, 1, 2, 1), the record
        // 1, 1, 2, 1 has key (1, 2, 1, 1), and its second key (1, 1, 2, 1) is found, so it is
        // dropped.
        seen.insert(keys[0]);
        kept.push_back(p);
    }
    sort_by_side_cubes(kept);
    group.patch = kept;
    group.patch1 = kept;
}

void first_scale_patches(PatchGroup& group, const TileFacts& facts,
                         const std::vector<DensityPreset>& presets, std::ostream& out)
{
    const int m = group.tiles_per_side;
    out << "Specifically Generate " << m << "*" << m << " patches !" << '\n';
    const std::vector<int> used_density(presets.size(), 0);
    out << "used_density.size(): " << used_density.size() << '\n';
    out << "sort_density.size(): " << presets.size() << '\n';

    const int n = static_cast<int>(group.patch.size());
    const int preset_count = static_cast<int>(presets.size());
    const int tile_count = static_cast<int>(facts.edges.size());
    std::vector<std::vector<double>> cost(n, std::vector<double>(n, 0.0));
    std::map<int, int> slot_level;
    // best[j][L] is the tile proposed for patch j at preset L, or -1 when no tile has the patch's
    // four edges.
    std::vector<std::vector<int>> best(n, std::vector<int>(preset_count, -1));

    for (int j = 0; j < n; ++j) {
        const Patch& p = group.patch[j];
        // The order left, top, right, bottom must match that of facts.edges, as the arrays are
        // compared whole.
        const std::array<int, 4> wanted = {p.side[patch_left], p.side[patch_top],
                                           p.side[patch_right], p.side[patch_bottom]};
        std::vector<int> candidates;
        for (int tile = 0; tile < tile_count; ++tile)
            if (facts.edges[tile] == wanted)
                candidates.push_back(tile);
        for (int L = 0; L < preset_count; ++L) {
            const double v = presets[L].values.empty() ? 0.0 : presets[L].values[0];
            double nearest = 10;
            for (int tile : candidates) {
                const double d = std::fabs(facts.density[tile] - v);
                // The strict comparison keeps the lowest tile number when two are equally near.
                if (d < nearest) {
                    nearest = d;
                    best[j][L] = tile;
                }
            }
        }
        // Two slots for each of the first eight presets; a matrix narrower
        // than 16 columns keeps only the slots that fit.
        for (int L = 0; L < 8 && L < preset_count; ++L) {
            if (best[j][L] < 0)
                continue;
            const double v = presets[L].values.empty() ? 0.0 : presets[L].values[0];
            const double c = std::fabs(facts.density[best[j][L]] - v);
            // Preset L owns columns 2L and 2L + 1, so preset 3 has columns 6 and 7. With six
            // patches only presets 0 to 2 get slots.
            for (int col = 2 * L; col <= 2 * L + 1 && col < n; ++col) {
                cost[j][col] = c;
                slot_level[col] = L;
            }
        }
    }

    const std::vector<int> pairing = stable_pairing(cost, out);
    for (int value : pairing)
        out << value << '\n';
    out << '\n';

    for (int j = 0; j < n; ++j) {
        const auto level = slot_level.find(pairing[j]);
        // A column without a slot falls back to preset 0; with 24 patches, columns 16 to 23 belong
        // to no preset and take this path.
        const int L = level == slot_level.end() ? 0 : level->second;
        const int tile = L < preset_count ? best[j][L] : -1;
        out << tile << '\n';
        Patch& p = group.patch[j];
        // Class numbers follow the order left by the side-cube sort, because they are given before
        // first_scale_step sorts by density.
        p.class_id = j;
        if (tile >= 0) {
            p.tile[0][0] = tile;
            p.density = facts.ink[tile] / tile_area;
        }
    }
    group.total_classes_num = n;
}

std::vector<int> chosen_edge_positions(int edge_count, int k)
{
    std::vector<int> positions;
    // This branch also keeps k = 1 away from the division by k - 1 below; it then yields position
    // 0 alone, and a k of zero or less yields nothing.
    if (edge_count <= k || k < 2) {
        for (int i = 0; i < std::min(edge_count, std::max(k, 0)); ++i) positions.push_back(i);
        return positions;
    }
    // i * (E - 1) / (k - 1) rounded half up: both ends and an even spread
    // between them (0, 1, 2 of three edges; 0, 2, 3 of four; 0, 2, 4 of five).
    for (int i = 0; i < k; ++i)
        positions.push_back((2 * i * (edge_count - 1) + k - 1) / (2 * (k - 1)));
    return positions;
}

void first_scale_step(TilingWorkspace& workspace, RunRecord& run, const TileFacts& facts,
                      const std::vector<BoundaryEdge>& edges)
{
    std::ostream& out = *run.console;
    PatchGroup& g = workspace.patch_g[0];
    const int E = static_cast<int>(edges.size());
    g.tiles_per_side = scale_sides[0];
    enumerate_sequences(g, E);

    std::vector<int> ids;
    for (int position : chosen_edge_positions(E, chosen_sequence_counts[0])) {
        ids.push_back(edges[position].id);
        g.choose_sq.push_back({edges[position].id});
    }
    // The side choices must be set before base_combinations, which takes its loop limits from
    // them.
    g.side_choices_lr = static_cast<int>(g.choose_sq.size());
    g.side_choices_tb = g.side_choices_lr;
    out << "patch_g[0].choose_sq.size: " << g.choose_sq.size() << '\n';

    base_combinations(g, ids, out);
    out << "Patches number: " << g.patch.size() << '\n';
    set_density_presets(workspace, run, 1);
    first_scale_patches(g, facts, workspace.sort_density, out);
    out << "patch_g[0].patch: " << g.patch.size() << '\n';
    sort_by_density(g.patch);
    out << "Compute 1st Tms over! " << '\n';
}
