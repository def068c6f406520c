// Drawing the tiles of a patch into the chart and candidate images.
#pragma once

#include "workspace/patch.h"
#include "tiles/canvas_colours.h"
#include "tiles/source_tile.h"

#include <opencv2/core.hpp>

#include <vector>

// Draws the m x m tiles of `patch` (their side edges, then their ink) with
// 75-pixel tiles 85 pixels apart: the tile at row j, column q has its
// lower-left corner at corner + (85 q, 85 (j + 1)), moved by `shift` (minus
// the corner of a band of the image). Tile indices outside the set are
// skipped. Prints nothing and writes no SVG element: safe on several threads
// at once; tiles without ink are left to the caller to report. The canvas
// is BGR unless `colours` make it an index image (canvas_colours.h).
void paint_patch_tiles(const Patch& patch, int m, cv::Point corner, cv::Mat& canvas,
                       const std::vector<SourceTile>& tiles, cv::Point shift,
                       const CanvasColours& colours = CanvasColours());

// Tiles of `patch` without ink, which the caller reports as "No content pattern!".
int patch_tiles_without_ink(const Patch& patch, int m, const std::vector<SourceTile>& tiles);
