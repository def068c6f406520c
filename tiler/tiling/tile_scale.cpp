/*
 * Runs one greedy pass over the aligned blocks of one scale. For a free block it reads the
 * targets, derives error weights and a tolerance cap from how steeply they change, and finds the
 * side-compatible patch with the smallest match error. If that error fits under the cap, the patch
 * is laid and its error may be spread to neighbouring blocks. Grids and density map are updated in
 * place, so each placement influences the blocks visited after it.
 */
#include "tiling/tile_scale.h"

#include "io/progress.h"
#include "setup/run_parameters.h"
#include "tiles/tile_facts.h"
#include "tiling/border_match.h"
#include "workspace/block_matching.h"

#include <cmath>
#include <ostream>

namespace {

// Tile densities of every patch, row-major, computed once per pass so the
// block search reads them without touching the tile records.
std::vector<std::vector<double>> patch_densities(const PatchGroup& group, const TileFacts& facts,
                                                 int s)
{
    std::vector<std::vector<double>> all;
    all.reserve(group.patch.size());
    // Entry p must belong to group.patch[p], since the block search uses one index for both.
    for (const Patch& patch : group.patch)
        all.push_back(patch_tile_densities(patch, facts, s));
    return all;
}

} // namespace

void tile_scale(TilingWorkspace& workspace, RunRecord& run, int side, const std::vector<SourceTile>& tiles,
                const RunParameters& settings)
{
    std::ostream& out = *run.console;
    const int s = side;
    // side_to_level is indexed by s, so this range check has to come before the lookup.
    if (s < 1 || s > 8) return;
    const int L = side_to_level[s] - 1;
    if (L < 0 || L >= static_cast<int>(workspace.patch_g.size())) return;
    PatchGroup& group = workspace.patch_g[L];

    out << "patch.size: " << group.patch.size() << std::endl;

    const TileFacts facts = tile_facts(tiles);
    const std::vector<std::vector<double>> densities = patch_densities(group, facts, s);
    // Filled in patch order, so that borders, densities and group.patch share the index p; the
    // group may not be changed or reordered during the pass.
    PatchBorders borders(facts, s);
    for (const Patch& patch : group.patch)
        borders.add(patch);

    int placed = 0;
    int candidate_count = 0;
    long tiled_cells = 0;
    double total_error = 0;

    // i and j name the bottom-right cell of a block: with s = 4 they run 3, 7, 11 and so on, and
    // leftover rows or columns narrower than s are not visited.
    for (int i = s - 1; i < workspace.grid_rows; i += s) {
        progress_part(run.progress, i, workspace.grid_rows);
        for (int j = s - 1; j < workspace.grid_cols; j += s) {
            if (!block_is_free(workspace, i, j, s)) continue;
            ++candidate_count;

            const std::vector<double> t = block_targets(workspace, i, j, s);
            // Steeper targets get other weights and a looser cap: K = 1.1 takes weight row 1 and
            // 1.2 * dynamic_mt. A block of side 1 has K = 0 and keeps the base settings.
            const double K = region_gradient(t);
            const double* weights = match_error_weights[0];
            double cap = settings.dynamic_mt;
            if (K >= 1.2) {
                weights = match_error_weights[2];
                cap = 1.4 * settings.dynamic_mt;
            } else if (K >= 1.0) {
                weights = match_error_weights[1];
                cap = 1.2 * settings.dynamic_mt;
            }

            // Side matching and the errors do not depend on the threshold, so
            // the best side-compatible patch (earliest among equal errors) is
            // found once; the search then only decides under which threshold
            // it is accepted. That is the patch every threshold would pick.
            int best_patch = -1;
            double best_error = 0;
            const BlockNeeds needs =
                block_needs(workspace, workspace.cell_state, workspace.cell_tile, facts, i, j, s);
            for (std::size_t p = 0; p < group.patch.size(); ++p) {
                if (!borders_match(borders, static_cast<int>(p), needs))
                    continue;
                const double e = match_error(t, densities[p], weights[0], weights[1], weights[2]);
                if (best_patch == -1 || e < best_error) {
                    best_patch = static_cast<int>(p);
                    best_error = e;
                }
            }
            // No side-compatible patch: no threshold can help, leave at once.
            if (best_patch == -1) continue;

            // The threshold climbs in steps of 0.005 while it is below the cap. With dynamic_mt
            // 0.1 and a cap of 0.14, an error of 0.112 is refused at 0.095 to 0.11 and accepted at
            // 0.115.
            double thr = settings.dynamic_mt - 0.005;
            bool chosen = false;
            while (cap > thr) {
                // best starts at 1000 in the search, so errors above it never qualify.
                if (best_error <= thr && best_error < 1000) {
                    chosen = true;
                    break;
                }
                thr = thr + 0.005;
            }
            if (!chosen) continue;

            Patch& patch = group.patch[best_patch];
            ++placed;
            ++patch.use_count;
            const PlacementError placement = place_patch(workspace, patch, facts, i, j, s, L);
            const double abs_sum = placement.absolute;
            tiled_cells += s * s;

            if (settings.error_diffusion) {
                // The mean absolute error per cell takes the sign of the summed error. For s = 2
                // and target-minus-tile differences 0.2, -0.1, -0.1, -0.1 the sums are 0.5 and
                // -0.1, so e = -0.125.
                double e = abs_sum / (s * s);
                if (placement.signed_sum < 0) e = -e;
                diffuse_block_error(workspace, i, j + s, s, 0.4375, e);
                diffuse_block_error(workspace, i + s, j - s, s, 0.1875, e);
                diffuse_block_error(workspace, i + s, j, s, 0.3125, e);
                diffuse_block_error(workspace, i + s, j + s, s, 0.0625, e);
            }

            total_error += abs_sum;
            if (thr > 0.005) run.threshold_adjust_counts[L] += 1;
        }
    }

    if (tiled_cells > 0) out << "density error: " << total_error / tiled_cells << std::endl;
    out << "The " << (L + 1) << " scale uses " << placed << " patches! " << std::endl;
    out << run.threshold_adjust_counts[L]
              << " patches adjust the matching threshold! " << std::endl;
    out << "can tile:" << candidate_count << std::endl;
}

