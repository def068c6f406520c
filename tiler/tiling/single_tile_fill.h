// Filling every remaining empty cell with a single tile.
#pragma once

#include "setup/run_parameters.h"
#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <vector>

// Lays a single tile on every free cell; with the settings'
// error_diffusion_11, the density error of a tile on a cell marked in
// onetile is diffused to the neighbouring cells. Returns the sum of
// |density error| of the tiles laid.
double fill_single_tiles(TilingWorkspace& workspace, const RunRecord& run, const std::vector<SourceTile>& tiles,
                         const std::vector<BoundaryEdge>& edges, const RunParameters& settings);
