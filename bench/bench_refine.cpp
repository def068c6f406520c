// Time and gain of the tiling refinement on a picture-like square grid.
// Usage: bench_refine [cells per side] [seed] [runs] [widths]
// Builds the measured tile set of the built-in tables (or of centre 0.5
// and `widths`, e.g. 0.05,0.1,0.26,0.58), a smooth target with noise, and a
// valid start tiling laid cell by cell in reading order (each cell takes the
// tile nearest its target among those fitting its left and upper
// neighbours, as the single-tile fill does), with aligned 4 x 4 and 2 x 2
// blocks recorded as placed patches and a few blank cells. Then times
// refine_tiling in outline and free mode from that same start, `runs` times
// each, and prints the best time with the error figures.
#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "tiles/tile_render.h"
#include "tiling/refine_tiling.h"
#include "workspace/tiling_workspace.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

namespace {

// "0.05,0.1,0.26,0.58" as numbers; empty for an empty text.
std::vector<double> read_widths(const std::string& text)
{
    std::vector<double> widths;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) widths.push_back(std::stod(item));
    return widths;
}

void build_start(TilingWorkspace& workspace, const std::vector<SourceTile>& tiles, unsigned seed)
{
    const int cells = workspace.grid_rows;
    std::mt19937 draw(seed);
    std::normal_distribution<double> noise(0.0, 0.05);
    std::uniform_real_distribution<double> chance(0, 1);
    workspace.reference_density.assign(cells, std::vector<double>(cells, 0.0));
    for (int r = 0; r < cells; ++r)
        for (int c = 0; c < cells; ++c) {
            const double v = 0.5 + 0.3 * std::sin(r / 17.0) * std::cos(c / 23.0) + 0.1 * std::sin((r + c) / 5.0) +
                             noise(draw);
            workspace.reference_density[r][c] = std::clamp(v, 0.0, 0.99);
        }
    workspace.density_map = workspace.reference_density;

    for (int r = 0; r < cells; ++r)
        for (int c = 0; c < cells; ++c) {
            workspace.cell_patch[r][c] = -1;
            workspace.patch_scale_at[r][c] = -1;
            workspace.cell_state[r][c] = 1;
            workspace.cell_tile[r][c] = -1;
            if (workspace.reference_density[r][c] <= 0.09 || chance(draw) < 0.01) continue; // blank
            const int left = c > 0 ? workspace.cell_tile[r][c - 1] : -1;
            const int up = r > 0 ? workspace.cell_tile[r - 1][c] : -1;
            int best = -1;
            double best_error = 10;
            for (int h = 0; h < static_cast<int>(tiles.size()); ++h) {
                if (left >= 0 && tiles[h].sides[side_left].edge_id != tiles[left].sides[side_right].edge_id)
                    continue;
                if (up >= 0 && tiles[h].sides[side_top].edge_id != tiles[up].sides[side_bottom].edge_id) continue;
                const double e = std::fabs(workspace.reference_density[r][c] - tiles[h].ink / tile_area);
                if (e < best_error) {
                    best_error = e;
                    best = h;
                }
            }
            workspace.cell_tile[r][c] = best;
        }

    // Patch records over the start tiling: 4 x 4 and 2 x 2 blocks without
    // blank cells, singles elsewhere.
    auto block_covered = [&](int r, int c, int s) {
        for (int dr = 0; dr < s; ++dr)
            for (int dc = 0; dc < s; ++dc)
                if (workspace.cell_tile[r + dr][c + dc] < 0 || workspace.cell_patch[r + dr][c + dc] >= 0)
                    return false;
        return true;
    };
    for (int scale = 2; scale >= 0; --scale) {
        const int s = 1 << scale;
        for (int r = 0; r + s <= cells; r += s)
            for (int c = 0; c + s <= cells; c += s) {
                if (!block_covered(r, c, s) || (s > 1 && chance(draw) < 0.4)) continue;
                for (int dr = 0; dr < s; ++dr)
                    for (int dc = 0; dc < s; ++dc) workspace.cell_patch[r + dr][c + dc] = 0;
                workspace.patch_scale_at[r][c] = scale;
            }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int cells = argc > 1 ? std::stoi(argv[1]) : 500;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::stoul(argv[2])) : 1;
    const int runs = argc > 3 ? std::max(1, std::stoi(argv[3])) : 3;
    const std::vector<double> widths = read_widths(argc > 4 ? argv[4] : "");
    if (cells < 1 || cells > grid_capacity) {
        std::cerr << "usage: bench_refine [cells per side, 1 to 500] [seed] [runs] [widths]\n";
        return 2;
    }

    std::ostringstream quiet; // what the tile generation prints
    const std::vector<BoundaryEdge> edges =
        widths.empty() ? build_edge_set(quiet) : build_edge_set({0.5}, widths, quiet);
    const int edge_count = static_cast<int>(edges.size());
    std::vector<SourceTile> tiles = generate_tile_set(edges, quiet);
    for (SourceTile& tile : tiles) tile.ink = measure_ink(tile, quiet);

    auto workspace = make_workspace(3);
    size_grids(*workspace, cells, cells);
    build_start(*workspace, tiles, seed);
    auto start = std::make_unique<CellGrid<int>>(workspace->cell_tile);

    std::cout << cells << " x " << cells << " cells, " << edge_count << " edges, seed " << seed << ", best of "
              << runs << "\n";
    for (RefineMode mode : {RefineMode::outline, RefineMode::free}) {
        double best = 1e9;
        RefineResult result;
        for (int run = 0; run < runs; ++run) {
            workspace->cell_tile = *start;
            const auto begin = std::chrono::steady_clock::now();
            result = refine_tiling(*workspace, tiles, edge_count, mode);
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        }
        // A digest of the refined tiling, so that a faster solver can be
        // checked to choose the same tiles.
        unsigned long long digest = 1469598103934665603ULL;
        for (int r = 0; r < cells; ++r)
            for (int c = 0; c < cells; ++c)
                digest = (digest ^ static_cast<unsigned long long>(workspace->cell_tile[r][c] + 1)) * 1099511628211ULL;
        std::cout << refine_mode_name(mode) << ": " << best << " s, tiling digest " << std::hex << digest << std::dec
                  << ", error " << result.error_before << " -> "
                  << result.error_after << ", " << result.cells_changed << " of " << result.covered_cells
                  << " cells changed, " << result.sweeps << " line sweeps, " << result.strip_sweeps << " strip sweeps\n";
    }
    return 0;
}
