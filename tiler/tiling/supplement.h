// Trying generated candidate patches on the empty blocks of a scale,
// adopting the useful rotation classes and laying them.
#pragma once

#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "tiling/regeneration.h"
#include "workspace/tiling_workspace.h"

#include <vector>

// Trial run of `candidates` (rotation classes of four, in list order) on
// the empty blocks of side `side`, on private copies of the grids: the
// first candidate under the run's start_tolerance - 0.0001 takes a block. Classes
// used more than twice are appended whole to the scale's group and laid
// where the trial put them; the other trial placements are dropped.
// Candidates' use_count holds their trial use afterwards. Returns the
// number of adopted patches; the counts go to the run's console.
int supplement_and_retile(TilingWorkspace& workspace, RunRecord& run, int side,
                          const std::vector<SourceTile>& tiles,
                          std::vector<SupplementPatch>& candidates);

