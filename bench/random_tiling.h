// What several benchmarks start from: the built-in tile set with its ink
// counts, and a workspace whose cells hold tiles drawn at random.
#pragma once

#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "tiles/tile_render.h"
#include "workspace/tiling_workspace.h"

#include <memory>
#include <random>
#include <sstream>
#include <vector>

// The built-in tile set, its console text dropped.
inline std::vector<SourceTile> quiet_tile_set()
{
    std::ostringstream quiet;
    std::vector<SourceTile> tiles = generate_tile_set(build_edge_set(quiet), quiet);
    for (SourceTile& tile : tiles)
        tile.ink = measure_ink(tile, quiet);
    return tiles;
}

// A cells x cells workspace whose every cell holds a tile of `tiles` drawn
// with `seed`; the seams do not match (these benchmarks only draw).
inline std::unique_ptr<TilingWorkspace> random_tiling(int cells, unsigned seed,
                                                      const std::vector<SourceTile>& tiles)
{
    auto workspace = make_workspace(3);
    size_grids(*workspace, cells, cells);
    std::mt19937 draw(seed);
    std::uniform_int_distribution<int> any_tile(0, static_cast<int>(tiles.size()) - 1);
    for (int r = 0; r < cells; ++r)
        for (int c = 0; c < cells; ++c) workspace->cell_tile[r][c] = any_tile(draw);
    return workspace;
}
