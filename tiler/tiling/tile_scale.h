// One tiling pass for one scale, under the dynamic matching threshold.
#pragma once

#include "setup/run_parameters.h"
#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <vector>

// Lays the patches of the group of block side `side` (1..8) on the empty
// aligned blocks, under the settings' dynamic_mt and with their
// error_diffusion; the pass's counts go to the run's console.
void tile_scale(TilingWorkspace& workspace, RunRecord& run, int side, const std::vector<SourceTile>& tiles,
                const RunParameters& settings);

