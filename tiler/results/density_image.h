// Density images: picture colours enlarged to 50 px per cell with the cell
// densities and 4 x 4 block gradients; non-free cells painted white.
#pragma once

#include "io/image_output.h"
#include "workspace/tiling_workspace.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// What a density image is painted from besides the workspace's grids.
struct DensityDrawing {
    cv::Mat picture;                                  // the picture, BGR, one pixel per cell
    std::vector<std::vector<std::string>> gradients;  // [block row][block col]: whole 4 x 4 blocks only
};

DensityDrawing density_drawing(const TilingWorkspace& workspace, const cv::Mat& picture);

// Paints rows [first_row, first_row + row_count) of the grid_rows * 50 by
// grid_cols * 50 image into the slot (a BandPainter for
// write_png_in_bands); prints nothing.
void paint_density_rows(const DensityDrawing& drawing, const TilingWorkspace& workspace,
                        BandSlot& slot, int first_row, int row_count);

// Writes file_name into the run's result folder, the picture read from
// image_path.
void write_density_image(TilingWorkspace& workspace, const std::string& file_name);
