// Error heat map of the final tiling and the maps merged with the outlines.
#pragma once

#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// 101 BGR colours from white to dark red; prints "colorbar: 101".
std::vector<cv::Scalar> build_colour_bar();

struct ErrorGrid {
    std::vector<std::vector<double>> rows; // complete rows only
    double smallest = 10000;
    double largest = 0;
    bool opened = false;
};

ErrorGrid read_error_file(const std::string& path, int values_per_row);

// Bar entry for an error (errors of 0.606 and more take the last entry).
int colour_bar_entry(double error, int entries);

// The eleven legend labels from low to high, two decimals ("0.00" .. "0.60").
std::vector<std::string> legend_labels(double low, double high);

// Colour bar between the lower-left and upper-right corners (entry 0 at the
// bottom), its frame, an axis with ticks and the labels; prints "height: ".
void draw_legend(cv::Mat& canvas, const std::vector<cv::Scalar>& bar, cv::Point lower_left,
                 cv::Point upper_right, double low, double high);

// Writes error_map.png from error.txt of the run's folder; cells without a value
// (missing or short file) stay white.
void write_error_map(const TilingWorkspace& workspace);

// Lays the non-white pixels of the overlay over the base, the overlay
// pixel at (row + shift, column + shift) over the base pixel at (row,
// column). Both are bands of larger images: `base` holds image rows from
// base_first_row, `overlay` from overlay_first_row; overlay pixels outside
// the overlay leave the base as it is.
void lay_over(cv::Mat& base, int base_first_row, const cv::Mat& overlay, int overlay_first_row,
              int shift);

// The closing maps of a run: error_map.png, then merge_map.png (the
// division image's outlines over the error map, shift 8) and merge_map2.png
// (over the black result, shift -20), all in the run's folder. The outlines
// and the black result are painted again from the workspace's grids as the
// final rendering left them, band by band; no image is read back.
void write_error_maps(const TilingWorkspace& workspace, const std::vector<SourceTile>& tiles);
