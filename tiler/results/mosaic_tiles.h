// What the print drawings place: the tiles a tiling uses and their ink as
// outlines in cell coordinates.
#pragma once

#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <vector>

// Whether a cell holding tile index h shows ink: h is an index of `tiles`
// and that tile has an ink polygon.
bool has_ink(int h, const std::vector<SourceTile>& tiles);

// The tile indices with ink that cells of the grid hold, ascending, each once.
std::vector<int> used_tiles(const TilingWorkspace& workspace, const std::vector<SourceTile>& tiles);

// The tile's ink polygons relative to its square's top-left corner (the
// square covers 0 to 75 on both axes, y down), without repeated points and
// all turning clockwise as drawn. Gathered into one path, the outlines of
// one tile and of touching tiles then fill their union under the nonzero
// rule: no outline cancels another where they overlap. Outlines of fewer
// than three distinct points are left out.
std::vector<Polygon> cell_outlines(const SourceTile& tile);
