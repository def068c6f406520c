/*
 * Scans the grid row by row and lays one-cell patches from the first patch group on the empty
 * cells. A candidate must first pass patch_sides_match against the live grids, then the nearest
 * density wins, so tiles laid earlier constrain later ones. Cells marked in onetile can pass their
 * density error on to cells still ahead in the scan, which makes the visiting order part of the
 * result.
 */
#include "tiling/single_tile_fill.h"

#include "setup/run_parameters.h"
#include "tiles/tile_facts.h"
#include "workspace/block_matching.h"

#include <cmath>
#include <ostream>

double fill_single_tiles(TilingWorkspace& workspace, const RunRecord& run, const std::vector<SourceTile>& tiles,
                         const std::vector<BoundaryEdge>& /*edges*/, const RunParameters& settings)
{
    std::ostream& out = *run.console;
    // Single cells are blocks of side 1.
    constexpr int s = 1;
    out << "Tiling all empty area by 1*1 tiles!" << std::endl;

    const TileFacts facts = tile_facts(tiles);
    const int tile_count = static_cast<int>(facts.density.size());
    std::vector<Patch> empty_group;
    // A reference, so that use_count below is raised in the workspace's own records; without any
    // group the empty list leaves the free cells unmatched.
    std::vector<Patch>& singles =
        workspace.patch_g.empty() ? empty_group : workspace.patch_g[0].patch;

    int filled = 0;
    double total_error = 0;
    for (int y = 0; y < workspace.grid_rows; ++y) {
        for (int x = 0; x < workspace.grid_cols; ++x) {
            if (workspace.cell_state[y][x] != -1) continue;
            const bool diffuse_here = workspace.onetile[y][x] == 1;
            // Read at the visit, so the target includes error diffused from cells filled earlier
            // in this scan.
            const double t = workspace.density_map[y][x];

            double best = 10.0;
            int chosen = -1;
            for (std::size_t p = 0; p < singles.size(); ++p) {
                if (!patch_sides_match(workspace, workspace.cell_state, workspace.cell_tile, facts,
                                       singles[p], y, x, s))
                    continue;
                const double difference = std::fabs(singles[p].density - t);
                // The strict comparison keeps the earliest patch among equal differences.
                if (difference < best) {
                    best = difference;
                    chosen = static_cast<int>(p);
                }
            }
            if (chosen == -1) {
                out << "Miss match!" << std::endl;
                continue;
            }

            Patch& patch = singles[chosen];
            const int h = patch.tile[0][0];
            ++patch.use_count;
            workspace.cell_state[y][x] = 1;
            workspace.cell_tile[y][x] = h;
            workspace.cell_patch[y][x] = patch.index;
            workspace.patch_scale_at[y][x] = 0;
            ++filled;
            // patch_sides_match rejects tiles outside the set, so h is valid.
            const double d = h < tile_count ? facts.density[h] : 0.0;
            const double err = std::fabs(d - t);
            total_error += err;

            if (settings.error_diffusion_11 && diffuse_here) {
                // e works out as t - d: a target of 0.5 under a tile of 0.3 gives 0.2, and the
                // right neighbour gains 0.4375 * 0.2 = 0.0875. The four weights add up to 1.
                const double e = t - d < 0 ? -err : err;
                diffuse_block_error(workspace, y, x + 1, s, 0.4375, e);
                diffuse_block_error(workspace, y + 1, x - 1, s, 0.1875, e);
                diffuse_block_error(workspace, y + 1, x, s, 0.3125, e);
                diffuse_block_error(workspace, y + 1, x + 1, s, 0.0625, e);
                out << "Error diffusion for 1*1 tiles" << std::endl;
            }
        }
    }

    if (filled > 0)
        out << "Total density error of empty area: " << total_error / filled << std::endl;
    out << 1 << " scale supplement number:" << filled << std::endl;
    return total_error;
}
