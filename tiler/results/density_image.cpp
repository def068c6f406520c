#include "results/density_image.h"

#include "setup/image_output.h"
#include "setup/run_parameters.h"
#include "tiling/block_matching.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <iomanip>
#include <sstream>

namespace {

constexpr int cell_pixels = 50;

void text(cv::Mat& canvas, const std::string& value, cv::Point at, double scale,
          const cv::Scalar& colour, int thickness)
{
    cv::putText(canvas, value, at, cv::FONT_HERSHEY_SIMPLEX, scale, colour, thickness, cv::LINE_8);
}

} // namespace

void write_density_image(const TilingWorkspace& workspace, const std::string& file_name)
{
    const int rows = workspace.grid_rows;
    const int cols = workspace.grid_cols;
    const cv::Scalar white(255, 255, 255);
    const cv::Scalar black(0, 0, 0);

    const cv::Mat picture = cv::imread(image_path, cv::IMREAD_COLOR);
    auto cell_colour = [&](int row, int col) {
        // Non-free cells, and cells the picture does not reach, are white.
        if (workspace.cell_state[row][col] != -1 || row >= picture.rows || col >= picture.cols)
            return white;
        const cv::Vec3b p = picture.at<cv::Vec3b>(row, col);
        return cv::Scalar(p[0], p[1], p[2]);
    };

    cv::Mat canvas(rows * cell_pixels, cols * cell_pixels, CV_8UC3, white);
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            cv::rectangle(canvas,
                          cv::Rect(col * cell_pixels, row * cell_pixels, cell_pixels, cell_pixels),
                          cell_colour(row, col), cv::FILLED, cv::LINE_8);
            const int milli = static_cast<int>(workspace.density_map[row][col] * 1000);
            text(canvas, std::to_string(milli),
                 cv::Point(col * cell_pixels, row * cell_pixels + 15), 0.45, black, 1);
        }
    }
    // Grid lines every 4 cells across the whole picture, drawn once over the
    // filled cells.
    const int width = cols * cell_pixels;
    const int height = rows * cell_pixels;
    for (int row = 0; row < rows; row += 4)
        cv::line(canvas, cv::Point(0, row * cell_pixels), cv::Point(width, row * cell_pixels),
                 black, 1, cv::LINE_8);
    for (int col = 0; col < cols; col += 4)
        cv::line(canvas, cv::Point(col * cell_pixels, 0), cv::Point(col * cell_pixels, height),
                 black, 1, cv::LINE_8);

    // Gradients of the whole 4 x 4 blocks; an incomplete block at the right
    // or bottom edge has no 16 cells and is left unlabelled.
    for (int block_row = 0; (block_row + 1) * 4 <= rows; ++block_row) {
        for (int block_col = 0; (block_col + 1) * 4 <= cols; ++block_col) {
            const std::vector<double> t =
                block_targets(workspace, block_row * 4 + 3, block_col * 4 + 3, 3);
            std::ostringstream value;
            value << std::fixed << std::setprecision(6) << region_gradient(t);
            text(canvas, value.str(), cv::Point(25 + 200 * block_col, 50 + 200 * block_row), 0.8,
                 cv::Scalar(0, 0, 255), 2);
        }
    }
    write_png(result_folder + file_name, canvas);
}
