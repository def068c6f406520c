#include "tiling/supplement.h"

#include "setup/run_parameters.h"
#include "tiles/tile_facts.h"
#include "tiling/border_match.h"
#include "workspace/block_matching.h"

#include <map>
#include <memory>
#include <ostream>
#include <utility>

namespace {

using Anchor = std::pair<int, int>; // bottom-right cell (row, column) of a block

// Where the trial laid the candidates and how much it tried.
struct Trial {
    std::vector<std::vector<Anchor>> anchors; // anchors[candidate]: blocks it took
    int free_blocks = 0;                      // free blocks met
    int placements = 0;                       // blocks taken by some candidate
};

// Lays the first candidate that fits each free block (sides matching and
// error under the run's start_tolerance - 0.0001) on private copies of the
// grids, so that side matching sees real and trial neighbours alike.
Trial run_trial(TilingWorkspace& workspace, RunRecord& run, int s, int L, const TileFacts& facts,
                std::vector<SupplementPatch>& candidates, std::ostream& out)
{
    auto trial_state = std::make_unique<CellGrid<int>>(workspace.cell_state);
    auto trial_tile = std::make_unique<CellGrid<int>>(workspace.cell_tile);

    // Tile densities of every candidate, row-major, computed once.
    std::vector<std::vector<double>> candidate_densities;
    candidate_densities.reserve(candidates.size());
    PatchBorders borders(facts, s);
    for (const SupplementPatch& c : candidates) {
        candidate_densities.push_back(patch_tile_densities(c.patch, facts, s));
        borders.add(c.patch);
    }

    Trial trial;
    trial.anchors.resize(candidates.size());
    const double thr = run.start_tolerance - 0.0001;
    for (int i = s - 1; i < workspace.grid_rows; i += s)
        for (int j = s - 1; j < workspace.grid_cols; j += s) {
            if (!block_is_free(workspace, i, j, s))
                continue;
            ++trial.free_blocks;
            const std::vector<double> t = block_targets(workspace, i, j, s);
            int taken = -1;
            const BlockNeeds needs =
                block_needs(workspace, *trial_state, *trial_tile, facts, i, j, s);
            for (size_t c = 0; c < candidates.size(); ++c) {
                if (!borders_match(borders, static_cast<int>(c), needs))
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
            trial.anchors[taken].emplace_back(i, j);
            ++trial.placements;
            for (int a = 0; a < s; ++a)
                for (int b = 0; b < s; ++b) {
                    (*trial_state)[i - s + 1 + a][j - s + 1 + b] = 1;
                    (*trial_tile)[i - s + 1 + a][j - s + 1 + b] = p.tile[a][b];
                }
            out << "dynamic match threshold: " << thr << "(" << i << "," << j << ")"
                << std::endl;
            if (thr > 0.005)
                ++run.threshold_adjust_counts[L];
        }
    return trial;
}

// Marks the classes of the group that the whole run never used (all four
// records unused): their three turned records lose the class id. The bound
// keeps a set whose size is no multiple of four inside the list. Returns
// their number.
int drop_unused_classes(PatchGroup& group)
{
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
    return unused_classes;
}

struct Adoption {
    int adopted = 0;         // candidates appended to the group
    double error = 0;        // summed |density error| of the retiled blocks
    int retiled_cells = 0;   // cells of the retiled blocks
};

// Appends the candidates of classes used more than twice in the trial to the
// group and lays them where the trial put them, exactly as the tiling pass
// lays a chosen patch but without counting the use again.
Adoption adopt_used_classes(TilingWorkspace& workspace, PatchGroup& group, int s, int L,
                            const TileFacts& facts, const std::vector<SupplementPatch>& candidates,
                            const Trial& trial, std::map<int, int>& class_usage,
                            std::ostream& out)
{
    Adoption adoption;
    for (size_t c = 0; c < candidates.size(); ++c) {
        if (class_usage[candidates[c].patch.class_id] <= 2)
            continue;
        out << "sup_patch " << c << " is used!" << std::endl;
        Patch p = candidates[c].patch;
        p.index = static_cast<int>(group.patch.size());
        group.patch.push_back(p);
        ++adoption.adopted;
        for (const Anchor& anchor : trial.anchors[c]) {
            adoption.error +=
                place_patch(workspace, p, facts, anchor.first, anchor.second, s, L).absolute;
            adoption.retiled_cells += s * s;
        }
    }
    return adoption;
}

} // namespace

int supplement_and_retile(TilingWorkspace& workspace, RunRecord& run, int side,
                          const std::vector<SourceTile>& tiles,
                          std::vector<SupplementPatch>& candidates)
{
    std::ostream& out = *run.console;
    if (candidates.empty()) {
        out << "No new supplement patches!" << std::endl;
        return 0;
    }
    const int s = side;
    const int L = side_to_level[s] - 1;
    PatchGroup& group = workspace.patch_g[L];
    const TileFacts facts = tile_facts(tiles);

    const Trial trial = run_trial(workspace, run, s, L, facts, candidates, out);
    out << "add sup!" << std::endl;

    std::map<int, int> class_usage;
    for (const SupplementPatch& c : candidates)
        class_usage[c.patch.class_id] += c.patch.use_count;
    out << "before used " << class_usage.size() << std::endl;
    out << "patch_g[p_scale].patch size:" << group.patch.size() << std::endl;
    out << drop_unused_classes(group) << std::endl;

    const Adoption adoption =
        adopt_used_classes(workspace, group, s, L, facts, candidates, trial, class_usage, out);

    int available = 0;
    for (const Patch& p : group.patch)
        if (p.use_count != 0)
            ++available;
    if (adoption.retiled_cells != 0)
        out << "density error: " << adoption.error / adoption.retiled_cells << std::endl;
    out << "At present the set has " << group.patch.size() << " patches and " << available
        << " available patches!" << std::endl;
    out << "Add " << adoption.adopted << " patches and Retiling " << trial.placements
        << " patches of " << L + 1 << " scale!" << std::endl;
    out << run.threshold_adjust_counts[L]
        << " patches adjust the matching threshold! " << std::endl;
    out << "can tile:" << trial.free_blocks << std::endl;
    return adoption.adopted;
}

