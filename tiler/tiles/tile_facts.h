// Flat per-tile facts for the hot loops of patch generation and tiling.
//
// A SourceTile is a heavy record (four edge copies, sample lists, polygons);
// the searches only need the four edge ids and the ink of every tile, so
// they read them from contiguous arrays instead.
#pragma once

#include "tiles/source_tile.h"

#include <array>
#include <vector>

struct TileFacts {
    std::vector<std::array<int, 4>> edges; // edges[tile]: edge ids left, top, right, bottom
    std::vector<int> ink;                  // ink[tile]: measured ink count
    std::vector<double> density;           // density[tile]: ink / 5625
};

TileFacts tile_facts(const std::vector<SourceTile>& tiles);
