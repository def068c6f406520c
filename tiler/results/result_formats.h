// The PNG formats of the result images, from the colours their painters
// use: each image is stored with the fewest bits that keep its pixels
// (png_encoder.h), fixed before its first band is painted.
#pragma once

#include "io/png_encoder.h"
#include "results/error_map.h"
#include "results/result_bands.h"
#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <vector>

// The black result is black and white; the coloured one holds white and
// the scale colours of its covered cells (`scales` as for
// paint_result_rows), the division one white and the outline colours of
// the patch sides in use.
PngFormat result_image_format(ResultImage kind, const TilingWorkspace& workspace,
                              const std::vector<SourceTile>& tiles, const std::vector<int>& scales);

// The error map holds white, its cells' colours and its legend's; the
// merge maps add the division outlines to the error map or to the black
// result.
PngFormat error_map_format(ErrorMapImage kind, const ErrorMapPicture& picture,
                           const TilingWorkspace& workspace);

// Drawings of tiles, their sides and black labels on white (usage charts,
// progress images): white, black and every sample colour of the tiles'
// sides and of `edges`.
PngFormat tile_drawing_format(const std::vector<SourceTile>& tiles,
                              const std::vector<BoundaryEdge>& edges = {});
