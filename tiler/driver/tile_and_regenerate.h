// Per-scale tiling and regeneration driver.
#pragma once

#include "results/usage_statistics.h"
#include "setup/run_parameters.h"
#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// The items drawn so far into each "the k time.png" of one picture's run,
// by path. An image collects the groups of all scales that reached
// iteration k; it is drawn again from these items instead of being read
// back from its file.
using ProgressImages = std::map<std::string, std::vector<UsageItem>>;

// Tiles scale number P under `settings`, then runs up to its iter_num
// regeneration iterations, writing the progress image (into `images`) and
// the rendering after each. `quarter_turns` is the tile set's
// RotationMaps::tiles, for the turns of the regenerated patches. Returns
// the density error total of the last rendering (render_result), none when
// the scale has nothing to tile.
std::optional<double> tile_and_regenerate(TilingWorkspace& workspace, RunRecord& run, std::vector<SourceTile> tiles,
                                          std::vector<BoundaryEdge> edges, int P,
                                          const RunParameters& settings,
                                          const std::map<int, int>& quarter_turns,
                                          ProgressImages& images);
// The same with a tile set that the queued images share as it is.
std::optional<double> tile_and_regenerate(TilingWorkspace& workspace, RunRecord& run, SharedTiles tiles, std::vector<BoundaryEdge> edges,
                         int P, const RunParameters& settings,
                         const std::map<int, int>& quarter_turns, ProgressImages& images);
