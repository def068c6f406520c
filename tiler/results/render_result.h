// Rendering of the current tiling: black, coloured and division canvases,
// the SVG drawing, error.txt and the result_num.txt summary.
#pragma once

#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <vector>

// L: scale label, I: iteration. I = 0 writes the three canvases and the SVG
// document; I > 0 only the black canvas.
void render_result(TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                   const std::vector<BoundaryEdge>& edges, int L, int I);
