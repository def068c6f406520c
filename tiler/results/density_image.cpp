#include "results/density_image.h"

#include "io/background_images.h"
#include "setup/run_parameters.h"
#include "workspace/block_matching.h"
#include "workspace/picture_cells.h"
#include "workspace/picture_file.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <memory>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace {

constexpr int cell_pixels = 50;
constexpr double cell_text_scale = 0.45;    // the cell values, black, 1 pixel thick
constexpr int cell_text_baseline = 15;      // below the cell's top
constexpr double gradient_text_scale = 0.8; // the block gradients, red, 2 pixels thick

void text(cv::Mat& canvas, const std::string& value, cv::Point at, double scale,
          const cv::Scalar& colour, int thickness)
{
    cv::putText(canvas, value, at, cv::FONT_HERSHEY_SIMPLEX, scale, colour, thickness, cv::LINE_8);
}

bool is_white(const cv::Vec3b& pixel)
{
    return pixel[0] == 255 && pixel[1] == 255 && pixel[2] == 255;
}

// The pixels of `value` drawn alone, as in a cell, with room around the
// cell (strokes are unbroken, so a text that leaves the cell leaves pixels
// in it); false when any of them falls outside the cell (a text that a
// neighbouring cell would partly cover).
bool cell_text(int value, CellText& text_pixels)
{
    constexpr int room = 10;
    cv::Mat square(cell_pixels + 2 * room, cell_pixels + 2 * room, CV_8UC3,
                   cv::Scalar(255, 255, 255));
    text(square, std::to_string(value), cv::Point(room, room + cell_text_baseline),
         cell_text_scale, cv::Scalar(0, 0, 0), 1);
    bool inside = true;
    for (int y = 0; y < square.rows; ++y) {
        const int cell_y = y - room;
        if (cell_y >= 0 && cell_y < cell_pixels)
            text_pixels.first[cell_y] = static_cast<int>(text_pixels.x.size());
        const cv::Vec3b* row = square.ptr<cv::Vec3b>(y);
        for (int x = 0; x < square.cols; ++x) {
            if (is_white(row[x])) continue;
            const int cell_x = x - room;
            if (cell_y < 0 || cell_y >= cell_pixels || cell_x < 0 || cell_x >= cell_pixels)
                inside = false;
            else
                text_pixels.x.push_back(static_cast<unsigned char>(cell_x));
        }
    }
    text_pixels.first[cell_pixels] = static_cast<int>(text_pixels.x.size());
    return inside;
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
            // The size tests also keep picture.at within the picture; with an empty picture every
            // cell becomes white.
            const bool shown =
                workspace.cell_state[row][col] == -1 && row < picture.rows && col < picture.cols;
            drawing.colours.push_back(shown ? picture.at<cv::Vec3b>(row, col) : white);
            // Pushed for white cells too, so both vectors share the index row * cols + col. A
            // density of 0.4567 is shown as 456.
            drawing.milli.push_back(static_cast<int>(workspace.density_map[row][col] * 1000));
        }
    // Gradients of the whole 4 x 4 blocks; an incomplete block at the right
    // or bottom edge has no 16 cells and is left unlabelled.
    for (int block_row = 0; (block_row + 1) * 4 <= workspace.grid_rows; ++block_row) {
        // Added even if no whole block fits across, so the outer index stays the block row.
        drawing.gradients.emplace_back();
        for (int block_col = 0; (block_col + 1) * 4 <= workspace.grid_cols; ++block_col) {
            // The + 3 gives the block's bottom-right cell: block (1, 2) passes row 7, column 11.
            const std::vector<double> t =
                block_targets(workspace, block_row * 4 + 3, block_col * 4 + 3, 4);
            std::ostringstream value;
            value << std::fixed << std::setprecision(6) << region_gradient(t);
            drawing.gradients.back().push_back(value.str());
        }
    }
    return drawing;
}

void add_cell_texts(DensityDrawing& drawing)
{
    // The values repeat (a thousand densities at most), so each is drawn once.
    drawing.texts.clear();
    drawing.text_of_cell.clear();
    drawing.text_of_cell.reserve(drawing.milli.size());
    drawing.texts_in_cells = true;
    std::vector<int> text_of_small(1000, -1); // for the values 0..999 of densities below 1
    std::unordered_map<int, int> text_of_other;
    for (int value : drawing.milli) {
        int& text = value >= 0 && value < 1000
                        ? text_of_small[value]
                        : text_of_other.emplace(value, -1).first->second;
        if (text < 0) {
            text = static_cast<int>(drawing.texts.size());
            drawing.texts.emplace_back();
            drawing.texts_in_cells = cell_text(value, drawing.texts.back()) && drawing.texts_in_cells;
        }
        drawing.text_of_cell.push_back(text);
    }
}

namespace {

// At 500 x 500 cells the image has 25000 x 25000 pixels, so it is painted
// band by band. Every text and cell touching a band is drawn whole into a
// buffer with margins, at whole-pixel offsets, so the band gets exactly the
// pixels of the image drawn whole: first the cells with their values, then
// the grid lines every 4 cells (set directly: straight lines across the
// image), then the block gradients. The painter for drawings whose texts
// leave their cells.
void paint_drawn_rows(const DensityDrawing& drawing, BandSlot& slot, int first_row, int row_count)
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

// Sets the red pixels of the block gradients that reach rows
// [first_row, first_row + band.rows). Each text is drawn alone into a small
// white square around it, which gives the pixels it has in the whole image
// as long as nothing of it is cut off there; false when a text reaches the
// square's edge or leaves the image (where OpenCV's clipping could move it).
bool stamp_gradients(const DensityDrawing& drawing, cv::Mat& band, int first_row, cv::Mat& square)
{
    const int width = drawing.cols * cell_pixels;
    const int height = drawing.rows * cell_pixels;
    const cv::Vec3b red(0, 0, 255);
    constexpr int room = 8; // around the text's box: more than its 2-pixel strokes reach
    for (std::size_t block_row = 0; block_row < drawing.gradients.size(); ++block_row) {
        const int y = 50 + 200 * static_cast<int>(block_row); // baseline in the image
        if (y + 60 <= first_row || y - 60 >= first_row + band.rows) continue;
        const std::vector<std::string>& row_texts = drawing.gradients[block_row];
        for (std::size_t block_col = 0; block_col < row_texts.size(); ++block_col) {
            const int x = 25 + 200 * static_cast<int>(block_col);
            int baseline = 0;
            const cv::Size size = cv::getTextSize(row_texts[block_col], cv::FONT_HERSHEY_SIMPLEX,
                                                  gradient_text_scale, 2, &baseline);
            const int above = size.height + room;
            const int rows = above + baseline + room;
            const int cols = size.width + 2 * room;
            if (y - above >= first_row + band.rows || y - above + rows <= first_row) continue;
            square.create(rows, cols, CV_8UC3);
            square.setTo(cv::Scalar(255, 255, 255));
            text(square, row_texts[block_col], cv::Point(room, above), gradient_text_scale,
                 cv::Scalar(0, 0, 255), 2);
            for (int sy = 0; sy < rows; ++sy) {
                const cv::Vec3b* pixels = square.ptr<cv::Vec3b>(sy);
                const int iy = y - above + sy;
                for (int sx = 0; sx < cols; ++sx) {
                    if (is_white(pixels[sx])) continue;
                    const int ix = x - room + sx;
                    if (sy == 0 || sx == 0 || sy == rows - 1 || sx == cols - 1 || ix < 0 ||
                        ix >= width || iy < 0 || iy >= height)
                        return false;
                    if (iy >= first_row && iy < first_row + band.rows)
                        band.at<cv::Vec3b>(iy - first_row, ix) = red;
                }
            }
        }
    }
    return true;
}

} // namespace

// The 50 pixel rows of a cell row are its colours, the same in every row,
// with the few pixels of the cells' values on top: each row is copied from
// the colours of its cell row and the value pixels set, then the grid
// lines and the gradients as above.
void paint_density_rows(const DensityDrawing& drawing, BandSlot& slot, int first_row, int row_count)
{
    if (!drawing.texts_in_cells) {
        paint_drawn_rows(drawing, slot, first_row, row_count);
        return;
    }
    const int cols = drawing.cols;
    const int width = cols * cell_pixels;
    cv::Mat& canvas = slot.scratch;
    if (canvas.rows < row_count || canvas.cols != width || canvas.type() != CV_8UC3)
        canvas.create(row_count, width, CV_8UC3);
    cv::Mat band = canvas.rowRange(0, row_count);

    cv::Mat& colour_row = slot.extra;
    colour_row.create(1, width, CV_8UC3);
    int colour_row_of = -1;      // the cell row colour_row and text_x hold
    std::vector<int> text_x;     // x of the value pixels of that cell row, pixel row by pixel row
    int text_first[cell_pixels + 1] = {}; // text_first[y]: start of pixel row y in text_x
    const cv::Vec3b black(0, 0, 0);
    for (int i = 0; i < row_count; ++i) {
        const int y = first_row + i;
        const int row = y / cell_pixels;
        const int cell_y = y % cell_pixels;
        if (row != colour_row_of) {
            const std::size_t first_cell = static_cast<std::size_t>(row) * cols;
            cv::Vec3b* pixels = colour_row.ptr<cv::Vec3b>(0);
            for (int col = 0; col < cols; ++col)
                std::fill(pixels + col * cell_pixels, pixels + (col + 1) * cell_pixels,
                          drawing.colours[first_cell + col]);
            text_x.clear();
            for (int ty = 0; ty < cell_pixels; ++ty) {
                text_first[ty] = static_cast<int>(text_x.size());
                for (int col = 0; col < cols; ++col) {
                    const CellText& t = drawing.texts[drawing.text_of_cell[first_cell + col]];
                    for (int k = t.first[ty]; k < t.first[ty + 1]; ++k)
                        text_x.push_back(col * cell_pixels + t.x[k]);
                }
            }
            text_first[cell_pixels] = static_cast<int>(text_x.size());
            colour_row_of = row;
        }
        std::memcpy(band.ptr(i), colour_row.ptr(0), static_cast<std::size_t>(width) * 3);
        cv::Vec3b* pixels = band.ptr<cv::Vec3b>(i);
        for (int k = text_first[cell_y]; k < text_first[cell_y + 1]; ++k)
            pixels[text_x[k]] = black;
        if (row % 4 == 0 && cell_y == 0)
            band.row(i).setTo(cv::Scalar(0, 0, 0));
        else
            for (int col = 0; col < cols; col += 4)
                pixels[col * cell_pixels] = black;
    }
    if (!stamp_gradients(drawing, band, first_row, slot.extra)) {
        paint_drawn_rows(drawing, slot, first_row, row_count);
        return;
    }
    slot.rows = band;
}

cv::Mat density_picture(int picture_cells, const std::string& picture_path)
{
    // Reduced while decoded, as the grey picture is: a huge photo never
    // stands whole in memory in colour either.
    return read_cells_quietly(picture_path, inspect_picture_file(picture_path), cv::IMREAD_COLOR,
                              picture_cells)
        .picture;
}

void write_density_image(const TilingWorkspace& workspace, RunRecord& run, const std::string& file_name,
                         const std::string& picture_path, cv::Mat& picture)
{
    RunOutput& output = run.output;
    const std::string path = run.result_folder + file_name;
    if (!output.wanted(path)) return;
    if (picture.empty())
        picture = density_picture(run.picture_cells, picture_path);
    const auto drawing = std::make_shared<DensityDrawing>(density_drawing(workspace, picture));
    write_in_background(output, path, [&output, path, drawing] {
        add_cell_texts(*drawing);
        write_png_in_bands(output, path, drawing->cols * cell_pixels, drawing->rows * cell_pixels,
                           CV_8UC3, [&drawing](BandSlot& slot, int first_row, int row_count) {
                               paint_density_rows(*drawing, slot, first_row, row_count);
                           });
    });
}
