#include "results/density_image.h"

#include "io/background_images.h"
#include "setup/run_parameters.h"
#include "workspace/block_matching.h"
#include "workspace/picture_cells.h"
#include "workspace/picture_file.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <iomanip>
#include <memory>
#include <sstream>
#include <vector>

namespace {

constexpr int cell_pixels = 50;

void text(cv::Mat& canvas, const std::string& value, cv::Point at, double scale,
          const cv::Scalar& colour, int thickness)
{
    cv::putText(canvas, value, at, cv::FONT_HERSHEY_SIMPLEX, scale, colour, thickness, cv::LINE_8);
}

} // namespace

DensityDrawing density_drawing(const TilingWorkspace& workspace, const cv::Mat& picture)
{
    DensityDrawing drawing;
    drawing.rows = workspace.grid_rows;
    drawing.cols = workspace.grid_cols;
    const cv::Vec3b white(255, 255, 255);
    for (int row = 0; row < drawing.rows; ++row)
        for (int col = 0; col < drawing.cols; ++col) {
            const bool shown =
                workspace.cell_state[row][col] == -1 && row < picture.rows && col < picture.cols;
            drawing.colours.push_back(shown ? picture.at<cv::Vec3b>(row, col) : white);
            drawing.milli.push_back(static_cast<int>(workspace.density_map[row][col] * 1000));
        }
    // Gradients of the whole 4 x 4 blocks; an incomplete block at the right
    // or bottom edge has no 16 cells and is left unlabelled.
    for (int block_row = 0; (block_row + 1) * 4 <= workspace.grid_rows; ++block_row) {
        drawing.gradients.emplace_back();
        for (int block_col = 0; (block_col + 1) * 4 <= workspace.grid_cols; ++block_col) {
            const std::vector<double> t =
                block_targets(workspace, block_row * 4 + 3, block_col * 4 + 3, 4);
            std::ostringstream value;
            value << std::fixed << std::setprecision(6) << region_gradient(t);
            drawing.gradients.back().push_back(value.str());
        }
    }
    return drawing;
}

// At 500 x 500 cells the image has 25000 x 25000 pixels, so it is painted
// band by band. Every text and cell touching a band is drawn whole into a
// buffer with margins, at whole-pixel offsets, so the band gets exactly the
// pixels of the image drawn whole: first the cells with their values, then
// the grid lines every 4 cells (set directly: straight lines across the
// image), then the block gradients.
void paint_density_rows(const DensityDrawing& drawing, BandSlot& slot, int first_row, int row_count)
{
    const int rows = drawing.rows;
    const int cols = drawing.cols;
    const cv::Scalar white(255, 255, 255);
    const cv::Scalar black(0, 0, 0);
    const auto& gradients = drawing.gradients;
    const int width = cols * cell_pixels;
    const int height = rows * cell_pixels;
    constexpr int margin = 200;         // more than any text reaches from its cell or block
    const int top = std::max(0, first_row - margin);
    const int bottom = std::min(height, first_row + row_count + margin);
    cv::Mat& canvas = slot.scratch;
    canvas.create(bottom - top, width, CV_8UC3);
    canvas.setTo(white);
    const int first_cell = std::max(0, first_row / cell_pixels - 2);
    const int last_cell = std::min(rows - 1, (first_row + row_count) / cell_pixels + 2);
    for (int row = first_cell; row <= last_cell; ++row) {
        for (int col = 0; col < cols; ++col) {
            const std::size_t cell = static_cast<std::size_t>(row) * cols + col;
            const cv::Vec3b& colour = drawing.colours[cell];
            cv::rectangle(canvas,
                          cv::Rect(col * cell_pixels, row * cell_pixels - top, cell_pixels,
                                   cell_pixels),
                          cv::Scalar(colour[0], colour[1], colour[2]), cv::FILLED, cv::LINE_8);
            text(canvas, std::to_string(drawing.milli[cell]),
                 cv::Point(col * cell_pixels, row * cell_pixels + 15 - top), 0.45, black, 1);
        }
    }
    for (int row = 0; row < rows; row += 4) {
        const int y = row * cell_pixels - top;
        if (y >= 0 && y < canvas.rows) canvas.row(y).setTo(black);
    }
    for (int col = 0; col < cols; col += 4)
        canvas.col(col * cell_pixels).setTo(black);
    const int first_block = std::max(0, (first_row - margin) / 200 - 1);
    const int last_block = (first_row + row_count + margin) / 200 + 1;
    for (int block_row = first_block;
         block_row <= last_block && block_row < static_cast<int>(gradients.size()); ++block_row)
        for (std::size_t block_col = 0; block_col < gradients[block_row].size(); ++block_col)
            text(canvas, gradients[block_row][block_col],
                 cv::Point(25 + 200 * static_cast<int>(block_col), 50 + 200 * block_row - top),
                 0.8, cv::Scalar(0, 0, 255), 2);
    slot.rows = canvas.rowRange(first_row - top, first_row - top + row_count);
}

cv::Mat density_picture(const TilingWorkspace& workspace, const std::string& picture_path)
{
    // Reduced while decoded, as the grey picture is: a huge photo never
    // stands whole in memory in colour either.
    return read_cells_quietly(picture_path, inspect_picture_file(picture_path), cv::IMREAD_COLOR,
                              workspace.run.picture_cells)
        .picture;
}

void write_density_image(TilingWorkspace& workspace, const std::string& file_name,
                         const std::string& picture_path, cv::Mat& picture)
{
    RunOutput& output = workspace.run.output;
    const std::string path = workspace.run.result_folder + file_name;
    if (!output.wanted(path)) return;
    if (picture.empty())
        picture = density_picture(workspace, picture_path);
    const auto drawing = std::make_shared<const DensityDrawing>(density_drawing(workspace, picture));
    write_in_background(output, path, [&output, path, drawing] {
        write_png_in_bands(output, path, drawing->cols * cell_pixels, drawing->rows * cell_pixels,
                           CV_8UC3, [&drawing](BandSlot& slot, int first_row, int row_count) {
                               paint_density_rows(*drawing, slot, first_row, row_count);
                           });
    });
}
