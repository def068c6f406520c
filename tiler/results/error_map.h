// Error heat map of the final tiling and the maps merged with the outlines.
#pragma once

#include "io/image_output.h"
#include "results/painted_tiling.h"
#include "results/result_bands.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <opencv2/core.hpp>

#include <ostream>
#include <string>
#include <vector>

// 101 BGR colours from white to dark red; prints "colorbar: 101" to `out`.
std::vector<cv::Scalar> build_colour_bar(std::ostream& out);

struct ErrorGrid {
    std::vector<std::vector<double>> rows; // complete rows only
    double smallest = 10000;
    double largest = 0;
    bool opened = false;
};

// Complete rows of `values_per_row` values; a file that cannot be opened
// gives no rows and prints a line to `out`.
ErrorGrid read_error_file(const std::string& path, int values_per_row, std::ostream& out);

// Bar entry for an error (errors of 0.606 and more take the last entry).
int colour_bar_entry(double error, int entries);

// The eleven legend labels from low to high, two decimals ("0.00" .. "0.60").
std::vector<std::string> legend_labels(double low, double high);

// Colour bar between the lower-left and upper-right corners (entry 0 at the
// bottom), its frame, an axis with ticks and the labels in `ink`; prints
// "height: " to `out`.
void draw_legend(cv::Mat& canvas, const std::vector<cv::Scalar>& bar, cv::Point lower_left,
                 cv::Point upper_right, double low, double high, std::ostream& out,
                 const cv::Scalar& ink = cv::Scalar(0, 0, 0));

// What the error map is painted from: the colour of every cell and the
// legend, drawn once into a strip of the columns right of the cells (no
// cell reaches them) and copied into every band.
struct ErrorMapPicture {
    std::vector<cv::Scalar> cell_colours;  // [rows * workspace.grid_cols], row-major
    int rows = 0;                          // complete rows of error.txt, at most workspace.grid_rows
    int legend_x = 0;                      // first column of the legend strip
    cv::Mat legend;                        // canvas_height(workspace) x (canvas_width(workspace) - legend_x),
                                           // 8-bit indices into legend_colours
    std::vector<cv::Vec3b> legend_colours; // white, the bar's entries, black
    std::vector<cv::Vec3b> legend_drawn;   // the colours the legend shows, as a row-by-row scan meets them
};

// Reads error.txt of the run's folder and draws the legend, printing the
// colour bar's lines to the run's console; cells without a value (missing
// or short file) stay white.
ErrorMapPicture error_map_picture(const TilingWorkspace& workspace, RunRecord& run);

// The three closing maps, all canvas_height x canvas_width BGR.
enum class ErrorMapImage {
    error_map,   // the cells coloured by error, and the legend
    merge_map,   // the division image's outlines over the error map, shift 8
    merge_map2,  // the outlines over the black result, shift -20
};

// Paints rows [first_row, first_row + row_count) of one map into the slot
// (a BandPainter for write_png_in_bands), held as `held` (BGR, or the
// indices of the map's palette); prints nothing. With `stamps`
// (error_map_stamps) the outlines and tiles are painted from stamps, to
// the same pixels.
void paint_error_map_rows(ErrorMapImage kind, const ErrorMapPicture& picture,
                          const TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                          BandSlot& slot, int first_row, int row_count,
                          const ResultPixels& held = ResultPixels(), const TileStamps* stamps = nullptr);

// The stamps one map paints from.
TileStamps error_map_stamps(ErrorMapImage kind, const TilingWorkspace& workspace,
                            const std::vector<SourceTile>& tiles);

// Writes error_map.png into the run's folder.
void write_error_map(const TilingWorkspace& workspace, RunRecord& run);

// Lays the non-white pixels of the overlay over the base, the overlay
// pixel at (row + shift, column + shift) over the base pixel at (row,
// column). Both are bands of larger images: `base` holds image rows from
// base_first_row, `overlay` from overlay_first_row; overlay pixels outside
// the overlay leave the base as it is. Images of palette indices (one
// channel) take `white_index` for white.
void lay_over(cv::Mat& base, int base_first_row, const cv::Mat& overlay, int overlay_first_row,
              int shift, int white_index = 0);

// The closing maps of a run: error_map.png, then merge_map.png (the
// division image's outlines over the error map, shift 8) and merge_map2.png
// (over the black result, shift -20), all in the run's folder. The outlines
// and the black result are painted again from the workspace's grids as the
// final rendering left them, band by band; no image is read back. The maps
// are painted from copies on the pool (background_images.h): they are on
// disk once finish_background_images() has returned.
void write_error_maps(const TilingWorkspace& workspace, RunRecord& run, const std::vector<SourceTile>& tiles);

// The same with the tiles shared by the queued maps, without a copy.
void write_error_maps(const TilingWorkspace& workspace, RunRecord& run, const SharedTiles& tiles);
