// Per-scale tiling and regeneration driver.
#pragma once

#include "results/usage_statistics.h"
#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <map>
#include <string>
#include <vector>

// The items drawn so far into each "the k time.png" of one picture's run,
// by path. An image collects the groups of all scales that reached
// iteration k; it is drawn again from these items instead of being read
// back from its file.
using ProgressImages = std::map<std::string, std::vector<UsageItem>>;

// Tiles scale number P, then runs up to iter_num regeneration iterations,
// writing the progress image (into `images`) and the rendering after each.
void tile_and_regenerate(TilingWorkspace& workspace, std::vector<SourceTile> tiles,
                         std::vector<BoundaryEdge> edges, int P, ProgressImages& images);
// The same with a tile set that the queued images share as it is.
void tile_and_regenerate(TilingWorkspace& workspace, SharedTiles tiles, std::vector<BoundaryEdge> edges,
                         int P, ProgressImages& images);
