// The full-size result images painted band by band from the cell grids.
//
// A band painter draws every shape (tile, patch outline) that touches the
// band's rows into a buffer with margins tall enough to hold each such
// shape whole. Shapes are rounded in whole-image coordinates and moved by
// whole pixels, and none is cut by a buffer edge that is not an edge of
// the image, so each band holds exactly the pixels of the same rows of
// the image drawn whole.
#pragma once

#include "io/image_output.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <opencv2/core.hpp>

#include <vector>

enum class ResultImage { black, coloured, division };

// Paints rows [first_row, first_row + row_count) of a canvas_height x
// canvas_width result image into `out` (allocated when needed; `scratch`
// is the reusable buffer with margins, `out` may end up a view into it).
// `scales` is the scale index covering each cell (grid_rows * grid_cols,
// row-major, -1 none); only the coloured image reads it.
void paint_result_rows(ResultImage kind, const TilingWorkspace& workspace,
                       const std::vector<SourceTile>& tiles, const std::vector<int>& scales,
                       int first_row, int row_count, cv::Mat& scratch, cv::Mat& out);

// A painter for write_png_in_bands of one result image.
BandPainter result_painter(ResultImage kind, const TilingWorkspace& workspace,
                           const std::vector<SourceTile>& tiles, const std::vector<int>& scales);

// The outline colour of k x k patches on the division image.
cv::Scalar division_outline_colour(int k);
