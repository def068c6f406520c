// Density images: picture colours enlarged to 50 px per cell with the cell
// densities and 4 x 4 block gradients; non-free cells painted white.
#pragma once

#include "io/image_output.h"
#include "workspace/tiling_workspace.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// The black pixels of one cell's value as OpenCV draws it, relative to the
// cell's top-left pixel: the x offsets of pixel row y are
// x[first[y]] .. x[first[y + 1] - 1].
struct CellText {
    std::vector<unsigned char> x;  // x offsets 0..49, row by row
    int first[51] = {};            // first[y]: start of row y in x; first[50] = x.size()
};

// Everything a density image is painted from: a copy of what it shows of
// the workspace, so that it can be painted on the pool while the run goes on.
struct DensityDrawing {
    int rows = 0;                                     // cells per column (grid_rows)
    int cols = 0;                                     // cells per row (grid_cols)
    std::vector<cv::Vec3b> colours;                   // [row * cols + col]: BGR fill of the cell
    std::vector<int> milli;                           // [row * cols + col]: density_map * 1000, truncated
    std::vector<std::vector<std::string>> gradients;  // [block row][block col]: whole 4 x 4 blocks only
    std::vector<int> text_of_cell;                    // [row * cols + col]: index into texts
    std::vector<CellText> texts;                      // one per distinct milli value
    bool texts_in_cells = false;                      // texts drawn, every one inside its cell
};

// `picture` is BGR, one pixel per cell; free cells take its colour, other
// cells and cells it does not reach are white.
DensityDrawing density_drawing(const TilingWorkspace& workspace, const cv::Mat& picture);

// Draws the value of every cell once per distinct value (texts,
// text_of_cell, texts_in_cells); on the pool, before the bands are painted.
void add_cell_texts(DensityDrawing& drawing);

// Paints rows [first_row, first_row + row_count) of the rows * 50 by
// cols * 50 image into the slot (a BandPainter for write_png_in_bands);
// prints nothing. From repeated cell rows when add_cell_texts() found every
// value inside its cell, else shape by shape (the same pixels, slower).
void paint_density_rows(const DensityDrawing& drawing, BandSlot& slot, int first_row, int row_count);

// The picture as the density images show it: the picture at
// `picture_path` read as BGR and scaled to `picture_cells` on its longer
// side (0: as it is); empty when it cannot be read.
cv::Mat density_picture(int picture_cells, const std::string& picture_path);

// Writes file_name into the run's result folder: drawn from the workspace
// as it is now and painted on the pool while the run goes on
// (background_images.h). `picture` keeps density_picture() between the
// images of a run: read from `picture_path` when empty and the image is
// wanted.
void write_density_image(const TilingWorkspace& workspace, RunRecord& run, const std::string& file_name,
                         const std::string& picture_path, cv::Mat& picture);
