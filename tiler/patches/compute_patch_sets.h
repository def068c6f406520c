// Generation of the patch sets of every scale.
#pragma once

#include "setup/random_sequence.h"
#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <map>
#include <vector>

// Fills every group of patch_g: the 1*1 step first, then scales
// scale_count .. 2, each completed with its quarter turns (tiles mapped
// through `quarter_turns`, the tile set's RotationMaps::tiles). The patch
// filling search draws from `random`, the run's sequence. Its candidate
// images are drawn on the pool while the search goes on and after it:
// they are on disk once finish_background_images() has returned.
void compute_patch_sets(TilingWorkspace& workspace, RunRecord& run, std::vector<SourceTile> tiles,
                        std::vector<BoundaryEdge> edges, const std::map<int, int>& quarter_turns,
                        RandomSequence& random);
