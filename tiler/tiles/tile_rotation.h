// Quarter-turn maps of the source tile set.
#pragma once

#include "tiles/source_tile.h"

#include <map>
#include <vector>

// What a quarter turn counter-clockwise (top side to the left) makes of a
// pattern kind and of a tile of the set.
struct RotationMaps {
    std::map<int, int> kinds; // pattern kind -> kind after the turn
    std::map<int, int> tiles; // tile index -> index of the turned tile; a tile
                              // whose turn is not in the set has no entry
};

// The quarter-turn maps of `tiles`.
RotationMaps rotation_maps(const std::vector<SourceTile>& tiles);
