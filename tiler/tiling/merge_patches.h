// Post-process merge of weakly used rotation classes of one scale.
#pragma once

#include "setup/run_parameters.h"
#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <map>
#include <vector>

// Moves the placements of weakly used classes of scale index `scale_index`
// to similar patches of other classes, weighing the layout error by the
// settings' local_coef, average_coef and gradient_coef; `quarter_turns` is
// the tile set's RotationMaps::tiles, for the turned replacements.
void merge_similar_patches(TilingWorkspace& workspace, const RunRecord& run, const std::vector<SourceTile>& tiles,
                           const std::vector<BoundaryEdge>& edges, int scale_index,
                           const RunParameters& settings, const std::map<int, int>& quarter_turns);
