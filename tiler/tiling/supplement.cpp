#include "tiling/supplement.h"

#include "setup/run_parameters.h"
#include "tiles/tile_facts.h"
#include "workspace/block_matching.h"

#include <iostream>
#include <map>
#include <memory>
#include <utility>

int supplement_and_retile(TilingWorkspace& workspace, int n, const std::vector<SourceTile>& tiles,
                          const std::vector<BoundaryEdge>& /*edges*/,
                          std::vector<SupplementPatch>& candidates)
{
    if (candidates.empty()) {
        std::cout << "No new supplement patches!" << std::endl;
        return 0;
    }
    const int s = n + 1;
    const int L = side_to_level[s] - 1;
    PatchGroup& group = workspace.patch_g[L];
    const TileFacts facts = tile_facts(tiles);

    // Trial placements go to these copies only; side matching reads them,
    // so real and trial neighbours count alike.
    auto trial_state = std::make_unique<CellGrid<int>>(workspace.cell_state);
    auto trial_tile = std::make_unique<CellGrid<int>>(workspace.cell_tile);

    // Tile densities of every candidate, row-major, computed once.
    std::vector<std::vector<double>> candidate_densities;
    candidate_densities.reserve(candidates.size());
    for (const SupplementPatch& c : candidates)
        candidate_densities.push_back(patch_tile_densities(c.patch, facts, s));

    std::vector<std::vector<std::pair<int, int>>> anchors(candidates.size());
    int candidate_count = 0;
    int trial_placements = 0;
    const double thr = workspace.run.start_tolerance - 0.0001;
    for (int i = s - 1; i < workspace.grid_rows; i += s)
        for (int j = s - 1; j < workspace.grid_cols; j += s) {
            if (!block_is_free(workspace, i, j, n))
                continue;
            ++candidate_count;
            const std::vector<double> t = block_targets(workspace, i, j, n);
            int taken = -1;
            for (size_t c = 0; c < candidates.size(); ++c) {
                if (!patch_sides_match(workspace, *trial_state, *trial_tile, facts,
                                       candidates[c].patch, i, j, n))
                    continue;
                double e = match_error(t, candidate_densities[c], 0.4, 0.2, 0.4);
                if (e <= thr) {
                    taken = static_cast<int>(c);
                    break;
                }
            }
            if (taken < 0)
                continue;
            Patch& p = candidates[taken].patch;
            ++p.use_count;
            anchors[taken].emplace_back(i, j);
            ++trial_placements;
            for (int a = 0; a < s; ++a)
                for (int b = 0; b < s; ++b) {
                    (*trial_state)[i - n + a][j - n + b] = 1;
                    (*trial_tile)[i - n + a][j - n + b] = p.tile[a][b];
                }
            std::cout << "dynamic match threshold: " << thr << "(" << i << "," << j << ")"
                      << std::endl;
            if (thr > 0.005)
                ++workspace.run.threshold_adjust_counts[L];
        }
    std::cout << "add sup!" << std::endl;

    std::map<int, int> class_usage;
    for (const SupplementPatch& c : candidates)
        class_usage[c.patch.class_id] += c.patch.use_count;
    std::cout << "before used " << class_usage.size() << std::endl;
    std::cout << "patch_g[p_scale].patch size:" << group.patch.size() << std::endl;

    // Classes of the existing set that the whole run never used; the bound
    // keeps a set whose size is no multiple of four inside the list.
    int unused_classes = 0;
    for (size_t k = 0; k + 3 < group.patch.size(); k += 4) {
        if (group.patch[k].use_count == 0 && group.patch[k + 1].use_count == 0 &&
            group.patch[k + 2].use_count == 0 && group.patch[k + 3].use_count == 0) {
            ++unused_classes;
            group.patch[k + 1].class_id = -1;
            group.patch[k + 2].class_id = -1;
            group.patch[k + 3].class_id = -1;
        }
    }
    std::cout << unused_classes << std::endl;

    int adopted = 0;
    double retile_error = 0;
    int retiled_cells = 0;
    for (size_t c = 0; c < candidates.size(); ++c) {
        if (class_usage[candidates[c].patch.class_id] <= 2)
            continue;
        std::cout << "sup_patch " << c << " is used!" << std::endl;
        Patch p = candidates[c].patch;
        p.index = static_cast<int>(group.patch.size());
        group.patch.push_back(p);
        ++adopted;
        // Laid exactly as the tiling pass lays a chosen patch, without
        // counting the use again.
        for (const std::pair<int, int>& anchor : anchors[c]) {
            retile_error += place_patch(workspace, p, facts, anchor.first, anchor.second, n, L).absolute;
            retiled_cells += s * s;
        }
    }

    int available = 0;
    for (const Patch& p : group.patch)
        if (p.use_count != 0)
            ++available;
    if (retiled_cells != 0)
        std::cout << "density error: " << retile_error / retiled_cells << std::endl;
    std::cout << "At present the set has " << group.patch.size() << " patches and " << available
              << " available patches!" << std::endl;
    std::cout << "Add " << adopted << " patches and Retiling " << trial_placements << " patches of "
              << L + 1 << " scale!" << std::endl;
    std::cout << workspace.run.threshold_adjust_counts[L]
              << " patches adjust the matching threshold! " << std::endl;
    std::cout << "can tile:" << candidate_count << std::endl;
    return adopted;
}
