/*
 * Turns the cell data of a finished mosaic into three small images and writes them as PNG files
 * into the report's asset folder. Each panel is built in memory from ReportCells alone, except the
 * error panel, which also needs the tiles' ink. The cell arrays are row-major, so cell (r, c)
 * stands at r * cols + c. Outline and error colours come from the code behind the full-size
 * images, so the panels match them.
 */
#include "results/report_panels.h"

#include "io/png_format.h"
#include "results/error_map.h"
#include "results/report_files.h"
#include "results/result_bands.h"
#include "setup/run_parameters.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace {

// The one-pixel outline of the square of `side` pixels at (x, y), clipped:
// a quarter of a million patches are drawn at 500 x 500 cells, too many
// for cv::rectangle's set-up per call.
void outline_square(cv::Mat& panel, int x, int y, int side, const cv::Vec3b& colour)
{
    const int x1 = std::min(x + side, panel.cols - 1), y1 = std::min(y + side, panel.rows - 1);
    for (int i = x; i <= x1; ++i) {
        panel.at<cv::Vec3b>(y, i) = colour;
        // The far edge is drawn only when it was not clipped; otherwise the write would land
        // outside the panel. The start (x, y) itself is not checked and must lie inside.
        if (y + side <= y1)
            panel.at<cv::Vec3b>(y + side, i) = colour;
    }
    for (int j = y; j <= y1; ++j) {
        panel.at<cv::Vec3b>(j, x) = colour;
        if (x + side <= x1)
            panel.at<cv::Vec3b>(j, x + side) = colour;
    }
}

} // namespace

cv::Mat target_panel(const ReportCells& cells)
{
    // At least one pixel, so an empty grid still gives a white image to write. A target of 0.25
    // becomes lround(191.25) = 191.
    cv::Mat panel(std::max(cells.rows, 1), std::max(cells.cols, 1), CV_8UC1, cv::Scalar(255));
    for (int r = 0; r < cells.rows; ++r)
        for (int c = 0; c < cells.cols; ++c)
            panel.at<uchar>(r, c) = cv::saturate_cast<uchar>(
                std::lround(255 * (1 - cells.target[static_cast<std::size_t>(r) * cells.cols + c])));
    return panel;
}

int outline_cell_pixels(const ReportCells& cells)
{
    const int side = std::max({cells.cols, cells.rows, 1});
    // 200 cells give 5 pixels each; 50 would give 20 and are held to 12; 500 or more get 2, so
    // larger grids exceed 1000 pixels.
    return std::clamp(1000 / side, 2, 12);
}

cv::Mat outline_panel(const ReportCells& cells)
{
    const int p = outline_cell_pixels(cells);
    // Neighbouring patches share a border line, and the extra pixel holds the last one: 10 cells
    // of 12 pixels end at pixel 120.
    cv::Mat panel(std::max(cells.rows, 1) * p + 1, std::max(cells.cols, 1) * p + 1, CV_8UC3,
                  cv::Scalar(255, 255, 255));
    // Indexed by patch side itself; only 1, 2, 4 and 8 are filled and read.
    cv::Vec3b colours[9];
    for (const int side : {1, 2, 4, 8}) {
        const cv::Scalar c = division_outline_colour(side);
        colours[side] = cv::Vec3b(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]),
                                  cv::saturate_cast<uchar>(c[2]));
    }
    // Larger patches last, so that their outlines stay whole where a
    // smaller one shares their border.
    for (const int side : {1, 2, 4, 8})
        for (int r = 0; r < cells.rows; ++r)
            for (int c = 0; c < cells.cols; ++c) {
                if (cells.patch_side[static_cast<std::size_t>(r) * cells.cols + c] != side)
                    continue;
                outline_square(panel, c * p, r * p, side * p, colours[side]);
            }
    return panel;
}

cv::Mat error_panel(const ReportCells& cells, const std::vector<SourceTile>& tiles)
{
    // Takes whatever the colour bar's builder prints, which the report does not need.
    std::ostringstream quiet;
    const std::vector<cv::Scalar> bar = build_colour_bar(quiet);
    cv::Mat panel(std::max(cells.rows, 1), std::max(cells.cols, 1), CV_8UC3, cv::Scalar(255, 255, 255));
    for (int r = 0; r < cells.rows; ++r)
        for (int c = 0; c < cells.cols; ++c) {
            const std::size_t at = static_cast<std::size_t>(r) * cells.cols + c;
            const int h = cells.tile[at];
            if (h < 0 || h >= static_cast<int>(tiles.size()))
                continue;
            const double error = std::fabs(cells.target[at] - tiles[h].ink / tile_area);
            const cv::Scalar colour = bar[colour_bar_entry(error, static_cast<int>(bar.size()))];
            panel.at<cv::Vec3b>(r, c) = cv::Vec3b(cv::saturate_cast<uchar>(colour[0]),
                                                  cv::saturate_cast<uchar>(colour[1]),
                                                  cv::saturate_cast<uchar>(colour[2]));
        }
    return panel;
}

bool write_report_panels(RunOutput& output, const std::string& folder, const ReportCells& cells,
                         const std::vector<SourceTile>& tiles)
{
    const std::string assets = folder + report_assets;
    const cv::Mat outlines = outline_panel(cells);
    const cv::Mat errors = error_panel(cells, tiles);
    bool ok = write_report_png(output, assets + "picture.png", target_panel(cells),
                               PngFormat{PngFormat::same, {}, {}});
    // The write stands before "&& ok", so an earlier failure does not skip it.
    ok = write_report_png(output, assets + "outlines.png", outlines, lowest_png_format(outlines)) && ok;
    ok = write_report_png(output, assets + "errors.png", errors, lowest_png_format(errors)) && ok;
    return ok;
}
