#include "workspace/tiling_workspace.h"

#include "setup/image_output.h"
#include "setup/output_file.h"
#include "setup/run_parameters.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>

namespace {

const char* const dash_line = "-----------------------------------------";

// Darkness (255 - p) / 255 of every pixel, row by row.
DensityRows darkness_rows(const cv::Mat& grey)
{
    DensityRows rows(grey.rows, std::vector<double>(grey.cols));
    for (int r = 0; r < grey.rows; ++r) {
        const uchar* pixel = grey.ptr<uchar>(r);
        for (int c = 0; c < grey.cols; ++c)
            rows[r][c] = (255 - pixel[c]) / 255.0;
    }
    return rows;
}

// Maps darkness linearly from [dmin, dmax] onto [Target_min, Target_max].
// Written as a weighted mean so that the lightest and darkest pixels get
// the range ends exactly, whichever end is larger. A picture of one grey
// level has no range to stretch: every cell gets the middle of the target.
void map_to_target(DensityRows& rows, double dmin, double dmax)
{
    const double low = params.Target_min;
    const double high = params.Target_max;
    for (auto& row : rows)
        for (double& d : row) {
            if (dmax == dmin) {
                d = (high + low) / 2;
                continue;
            }
            const double t = (d - dmin) / (dmax - dmin);
            d = (1 - t) * low + t * high;
        }
}

// The library logs its own warning for a missing file; the unreadable-picture
// message must stay the only line on the error stream.
cv::Mat read_grey(const std::string& path)
{
    namespace logging = cv::utils::logging;
    const logging::LogLevel previous = logging::setLogLevel(logging::LOG_LEVEL_SILENT);
    cv::Mat grey = cv::imread(path, cv::IMREAD_GRAYSCALE);
    logging::setLogLevel(previous);
    return grey;
}

void write_mapping_image(const DensityRows& rows, int height, int width)
{
    cv::Mat image(height, width, CV_8UC1, cv::Scalar(255));
    for (int r = 0; r < height; ++r) {
        uchar* pixel = image.ptr<uchar>(r);
        for (int c = 0; c < width; ++c)
            pixel[c] = cv::saturate_cast<uchar>(static_cast<int>(255 - rows[r][c] * 255));
    }
    write_png(result_folder + "Out_mapping.png", image);
}

void append_density_text(const DensityRows& rows)
{
    TextFile out(result_folder + "New.txt", WriteMode::append);
    for (const auto& row : rows) {
        for (double v : row)
            out << v << ",";
        out << "\n";
    }
}

template <typename T>
void fill_grid(CellGrid<T>& grid, T value)
{
    for (auto& row : grid)
        row.fill(value);
}

} // namespace

std::unique_ptr<TilingWorkspace> make_workspace(int scale_nums)
{
    // Value-initialised: every grid starts zero-filled.
    auto workspace = std::make_unique<TilingWorkspace>();
    const int count = std::clamp(scale_nums, 0, scale_count_max);
    workspace->scale_count = count;
    workspace->grid_rows = grid_rows;
    workspace->grid_cols = grid_cols;
    for (int i = 0; i < count; ++i)
        workspace->patch_g.push_back(make_group(scale_sides[i]));
    return workspace;
}

PictureLoad load_picture(TilingWorkspace& workspace, const std::string& path)
{
    std::cout << "\n" << dash_line << "\n"
              << "               Load Image!\n"
              << dash_line << "\n";

    cv::Mat grey = read_grey(path);

    workspace.grid_cols = grid_cols = grey.cols;
    workspace.grid_rows = grid_rows = grey.rows;
    canvas_width = (grid_cols + 10) * tile_pixels;
    canvas_height = (grid_rows + 10) * tile_pixels;

    if (grey.empty()) {
        std::cerr << "No image supplied for computing density!" << std::endl;
        return PictureLoad::unreadable;
    }
    if (grey.cols > grid_capacity || grey.rows > grid_capacity) {
        std::cout << "Image size error: Exceed the preset value!" << std::endl;
        return PictureLoad::too_large;
    }
    std::cout << "Image col: " << grid_cols << "  row: " << grid_rows << std::endl;

    DensityRows rows = darkness_rows(grey);
    double dmin = 10000;
    double dmax = 0;
    for (const auto& row : rows)
        for (double d : row) {
            dmin = std::min(dmin, d);
            dmax = std::max(dmax, d);
        }

    std::cout << "The density of original image:" << "\n"
              << "Dmax: " << dmax << "\n"
              << "Dmin: " << dmin << "\n"
              << "Target_max:  " << params.Target_max << "\n"
              << "Target_min:  " << params.Target_min << std::endl;

    map_to_target(rows, dmin, dmax);
    write_mapping_image(rows, grey.rows, grey.cols);
    grey.release();

    workspace.density_map = rows;
    workspace.reference_density = rows;
    append_density_text(rows);
    return PictureLoad::loaded;
}

void reset_tiling_grids(TilingWorkspace& workspace)
{
    fill_grid(workspace.cell_tile, -1);
    fill_grid(workspace.cell_patch, -1);
    fill_grid(workspace.patch_scale_at, -1);
}
