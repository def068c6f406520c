// Post-process merge of weakly used rotation classes of one scale.
#pragma once

#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <vector>

void merge_similar_patches(TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                           const std::vector<BoundaryEdge>& edges, int scale_index);
