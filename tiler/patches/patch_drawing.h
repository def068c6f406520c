// Drawing the tiles of a patch into the chart and candidate images.
#pragma once

#include "patches/patch.h"
#include "tiles/source_tile.h"

#include <opencv2/core.hpp>

#include <vector>

// Draws the m x m tiles of `patch` (their side edges, then their ink) with
// 75-pixel tiles 85 pixels apart: the tile at row j, column q has its
// lower-left corner at corner + (85 q, 85 (j + 1)). Tile indices outside the
// set are skipped. Returns the total ink of the drawn tiles.
long draw_patch_tiles(const Patch& patch, int m, cv::Point corner, cv::Mat& canvas,
                      const std::vector<SourceTile>& tiles);
