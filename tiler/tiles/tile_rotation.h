// Quarter-turn maps of the source tile set.
#pragma once

#include "tiles/source_tile.h"

#include <vector>

// Fills the run-wide kind_rotation and tile_rotation maps: tile_rotation[F]
// is the tile that is F turned a quarter turn counter-clockwise.
void build_rotation_maps(const std::vector<SourceTile>& tiles);
