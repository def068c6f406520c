#include "results/error_map.h"

#include "io/background_images.h"
#include "results/painted_tiling.h"
#include "results/result_bands.h"
#include "results/result_formats.h"
#include "setup/run_parameters.h"

#include <opencv2/imgproc.hpp>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <charconv>
#include <array>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <memory>
#include <ostream>
#include <sstream>
#include <string_view>

namespace {

constexpr double error_per_entry = 0.006;
constexpr double bar_top = 0.6;
constexpr double bar_bottom = 0;

} // namespace

ErrorMapPicture error_map_picture(const TilingWorkspace& workspace, RunRecord& run)
{
    std::ostream& out = *run.console;
    ErrorMapPicture picture;
    const std::vector<cv::Scalar> bar = build_colour_bar(out);
    // error.txt may still be being written on the pool (render_result.h).
    const std::string error_path = run.result_folder + "error.txt";
    run.output.wait_for_file(error_path);
    const ErrorGrid grid = read_error_file(error_path, workspace.grid_cols, out);
    out << bar_top << "  " << bar_bottom << "  " << error_per_entry << std::endl;
    const int bar_size = static_cast<int>(bar.size());
    // Rows missing from a short or absent error.txt stay white.
    picture.rows = std::min(workspace.grid_rows, static_cast<int>(grid.rows.size()));
    for (int row = 0; row < picture.rows; ++row)
        for (int col = 0; col < workspace.grid_cols; ++col)
            picture.cell_colours.push_back(bar[colour_bar_entry(grid.rows[row][col], bar_size)]);

    // The legend is drawn as indices into its colours: OpenCV draws the
    // same pixels at any channel count, and one byte a pixel is a third of
    // the memory to fill and copy.
    const auto bgr = [](const cv::Scalar& c) {
        return cv::Vec3b(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]),
                         cv::saturate_cast<uchar>(c[2]));
    };
    CV_Assert(bar.size() + 2 <= 256);
    std::vector<cv::Scalar> bar_indices;
    picture.legend_colours.push_back(cv::Vec3b(255, 255, 255));
    for (const cv::Scalar& c : bar) {
        bar_indices.push_back(cv::Scalar::all(static_cast<double>(picture.legend_colours.size())));
        picture.legend_colours.push_back(bgr(c));
    }
    const cv::Scalar ink = cv::Scalar::all(static_cast<double>(picture.legend_colours.size()));
    picture.legend_colours.push_back(cv::Vec3b(0, 0, 0));

    picture.legend_x = std::min(canvas_width(workspace), tile_pixels * workspace.grid_cols + 1);
    picture.legend.create(canvas_height(workspace), canvas_width(workspace) - picture.legend_x, CV_8UC1);
    fill_in_pieces(picture.legend, 0);
    const cv::Point strip(picture.legend_x, 0);
    const int grid_right = tile_pixels * workspace.grid_cols;
    draw_legend(picture.legend, bar_indices, cv::Point(grid_right + 60, canvas_height(workspace) / 2) - strip,
                cv::Point(grid_right + 120, 80) - strip, bar_bottom, bar_top, out, ink);
    picture.legend_drawn = colours_in_scan_order(picture.legend, picture.legend_colours);
    return picture;
}

namespace {

// One row of the legend as the map holds it: `to_palette` gives each
// legend index its index in the map's palette, or the map is BGR.
void legend_row_pixels(const ErrorMapPicture& picture, int y, const std::array<unsigned char, 256>* to_palette,
                       cv::Mat& out)
{
    const unsigned char* source = picture.legend.ptr<unsigned char>(y);
    if (to_palette != nullptr) {
        unsigned char* target = out.ptr<unsigned char>(0);
        for (int x = 0; x < picture.legend.cols; ++x)
            target[x] = (*to_palette)[source[x]];
        return;
    }
    cv::Vec3b* target = out.ptr<cv::Vec3b>(0);
    const int known = static_cast<int>(picture.legend_colours.size());
    for (int x = 0; x < picture.legend.cols; ++x)
        target[x] = source[x] < known ? picture.legend_colours[source[x]] : cv::Vec3b(0, 0, 0);
}

// The pixels of cell row `row` of the error map, up to the legend.
void paint_error_line(const ErrorMapPicture& picture, const TilingWorkspace& workspace, int row,
                      const ResultPixels& held, bool indices, cv::Mat& line)
{
    const int right = line.cols;
    const cv::Scalar* colours =
        &picture.cell_colours[static_cast<std::size_t>(row) * workspace.grid_cols];
    if (indices) {
        unsigned char* pixels = line.ptr<unsigned char>(0);
        for (int x = 0, cell = -1; x < right; ++x) {
            const int at = std::min(x / tile_pixels, workspace.grid_cols - 1);
            if (at != cell) {
                cell = at;
                pixels[x] = static_cast<unsigned char>(canvas_colour(held.colours, colours[at])[0]);
            } else {
                pixels[x] = pixels[x - 1];
            }
        }
    } else {
        cv::Vec3b* pixels = line.ptr<cv::Vec3b>(0);
        for (int x = 0; x < right; ++x) {
            const cv::Scalar& c = colours[std::min(x / tile_pixels, workspace.grid_cols - 1)];
            pixels[x] = cv::Vec3b(static_cast<uchar>(c[0]), static_cast<uchar>(c[1]),
                                  static_cast<uchar>(c[2]));
        }
    }
}

// Rows [first_row, first_row + row_count) of the error map. Cell (r, c) is
// the filled square from (75 c, 75 r) to (75 c + 75, 75 r + 75), corners
// included, laid row by row, so a pixel on a shared side takes the colour
// of the later cell.
void paint_error_rows(const ErrorMapPicture& picture, const TilingWorkspace& workspace,
                      int first_row, int row_count, cv::Mat& scratch, cv::Mat& out,
                      const ResultPixels& held)
{
    const bool indices = held.type == CV_8UC1;
    // Painted in the slot's kept buffer, not in fresh pages (20 MB a band).
    const int width = canvas_width(workspace);
    if (scratch.data == nullptr || scratch.rows < row_count || scratch.cols != width ||
        scratch.type() != held.type)
        scratch.create(row_count, width, held.type);
    out = scratch.rowRange(0, row_count);
    const int right = std::min(width, tile_pixels * workspace.grid_cols + 1);
    const cv::Scalar white = canvas_colour(held.colours, cv::Scalar(255, 255, 255));
    std::array<unsigned char, 256> to_palette{};
    for (std::size_t i = 0; indices && i < picture.legend_colours.size(); ++i) {
        const cv::Vec3b& c = picture.legend_colours[i];
        to_palette[i] = static_cast<unsigned char>(canvas_colour(held.colours, cv::Scalar(c[0], c[1], c[2]))[0]);
    }
    // Blocks of rows are painted at once; each row is painted whole by one.
    constexpr int block_rows = 32;
    const int blocks = (row_count + block_rows - 1) / block_rows;
    tbb::parallel_for(0, blocks, [&](int block) {
        const int j0 = block * block_rows;
        const int j1 = std::min(row_count, j0 + block_rows);
        // All pixel rows of one cell row are alike: build the row once.
        cv::Mat line(1, right, held.type);
        int line_row = -1;
        for (int j = j0; j < j1; ++j) {
            const int y = first_row + j;
            const bool cells = picture.rows > 0 && y <= tile_pixels * picture.rows && right > 0;
            // White where neither the cells' line nor the legend's strip is laid.
            const int white_from = cells ? right : 0;
            const int white_to = picture.legend.empty() ? width : std::max(white_from, picture.legend_x);
            if (white_from < white_to) {
                cv::Mat gap = out.row(j).colRange(white_from, white_to);
                set_pixels(gap, white);
            }
            if (cells) {
                const int row = std::min(y / tile_pixels, picture.rows - 1);
                if (row != line_row) {
                    paint_error_line(picture, workspace, row, held, indices, line);
                    line_row = row;
                }
                line.copyTo(out.row(j).colRange(0, right));
            }
            if (!picture.legend.empty()) {
                cv::Mat strip = out.row(j).colRange(picture.legend_x, width);
                legend_row_pixels(picture, y, indices ? &to_palette : nullptr, strip);
            }
        }
    });
}

// Rows [first_row, first_row + base.rows) of the merge: the non-white
// pixels of the division image at (row + shift, column + shift) laid over
// `base`.
void lay_division_over(cv::Mat& base, int first_row, int shift, const TilingWorkspace& workspace,
                       const std::vector<SourceTile>& tiles, cv::Mat& scratch, const ResultPixels& held,
                       const TileStamps* stamps)
{
    const int top = std::max(0, first_row + shift);
    const int bottom = std::min(canvas_height(workspace), first_row + shift + base.rows);
    if (top >= bottom) return;
    cv::Mat overlay;
    paint_result_rows(ResultImage::division, workspace, tiles, std::vector<int>(), top,
                      bottom - top, scratch, overlay, nullptr, 0, &held, stamps);
    lay_over(base, first_row, overlay, top, shift,
             static_cast<int>(canvas_colour(held.colours, cv::Scalar(255, 255, 255))[0]));
}

} // namespace

std::vector<cv::Scalar> build_colour_bar(std::ostream& out)
{
    std::vector<cv::Scalar> bar;
    for (int i = 0; i <= 100; ++i) {
        const int b = static_cast<int>(765 - 7.0 * i);
        if (b > 510)
            bar.emplace_back(b - 510, 255, 255);
        else if (b > 255)
            bar.emplace_back(0, b - 255, 255);
        else
            bar.emplace_back(0, 0, b);
    }
    out << "colorbar: " << bar.size() << std::endl;
    return bar;
}

namespace {

// The length of the number at the start of `text` when it is plainly
// written, as this program writes them: an optional minus, digits, an
// optional point with digits, an optional exponent. 0 for anything else.
std::size_t plain_number_length(std::string_view text)
{
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i > from;
    };
    if (i < text.size() && text[i] == '-') ++i;
    if (!digits()) return 0;
    if (i < text.size() && text[i] == '.' && (++i, !digits())) return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digits()) return 0;
    }
    return i;
}

bool stream_space(char c)
{
    return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

ErrorGrid read_error_file(const std::string& path, int values_per_row, std::ostream& out)
{
    ErrorGrid grid;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        out << "未成功打开文件" << std::endl;
        return grid;
    }
    grid.opened = true;
    if (values_per_row <= 0) return grid;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> row;
    const auto add = [&](double value) {
        row.push_back(value);
        grid.smallest = std::min(grid.smallest, value);
        grid.largest = std::max(grid.largest, value);
        if (static_cast<int>(row.size()) == values_per_row) {
            grid.rows.push_back(row);
            row.clear();
        }
    };
    // The values are read as a stream reads them (`>>`, stopping at the
    // first that is no number). Plainly written numbers, followed by space
    // or the end, are parsed by from_chars, which rounds as the stream
    // does, ten times faster; from anything else on the stream reads.
    std::size_t at = 0;
    for (;;) {
        while (at < text.size() && stream_space(text[at])) ++at;
        if (at == text.size()) return grid;
        const std::string_view rest(text.data() + at, text.size() - at);
        const std::size_t length = plain_number_length(rest);
        if (length == 0 || (length < rest.size() && !stream_space(rest[length])))
            break;
        double value = 0;
        const std::from_chars_result parsed = std::from_chars(rest.data(), rest.data() + length, value);
        // Out of range: the stream's own handling.
        if (parsed.ec != std::errc() || parsed.ptr != rest.data() + length)
            break;
        add(value);
        at += length;
    }
    std::istringstream stream(text.substr(at));
    double value = 0;
    while (stream >> value) add(value);
    return grid;
}

int colour_bar_entry(double error, int entries)
{
    if (entries <= 0) return 0;
    const double entry = std::trunc(error / error_per_entry);
    if (!(entry > 0)) return 0;
    // Errors of 0.606 and more fall past the bar and take its last colour.
    if (entry >= entries - 1) return entries - 1;
    return static_cast<int>(entry);
}

std::vector<std::string> legend_labels(double low, double high)
{
    std::vector<std::string> labels;
    for (int j = 0; j <= 10; ++j) {
        std::ostringstream text;
        text << std::fixed << std::setprecision(2) << low + (high - low) / 10 * j;
        labels.push_back(text.str());
    }
    return labels;
}

void draw_legend(cv::Mat& canvas, const std::vector<cv::Scalar>& bar, cv::Point lower_left,
                 cv::Point upper_right, double low, double high, std::ostream& out, const cv::Scalar& ink)
{
    const int x1 = lower_left.x;
    const int y1 = lower_left.y;
    const int x2 = upper_right.x;
    const int y2 = upper_right.y;
    const int h = y1 - y2;
    const int n = static_cast<int>(bar.size());
    out << "height: " << h << std::endl;
    if (n > 0) {
        const int step = static_cast<int>(std::trunc(static_cast<double>(h) / n));
        for (int k = 0; k < n; ++k) {
            const int y = y1 - static_cast<int>(std::trunc(static_cast<double>(h) / n * k));
            cv::rectangle(canvas, cv::Point(x1, y), cv::Point(x2, y - step), bar[k], cv::FILLED,
                          cv::LINE_8);
        }
    }
    cv::rectangle(canvas, lower_left, upper_right, ink, 1, cv::LINE_8);
    cv::line(canvas, cv::Point(x2 + 10, y2), cv::Point(x2 + 10, y1), ink, 1, cv::LINE_8);
    const std::vector<std::string> labels = legend_labels(low, high);
    for (int j = 0; j <= 10; ++j) {
        const int t = y1 - static_cast<int>(std::trunc(static_cast<double>(h) / 10 * j));
        cv::line(canvas, cv::Point(x2 + 10, t), cv::Point(x2 + 20, t), ink, 1, cv::LINE_8);
        cv::putText(canvas, labels[j], cv::Point(x2 + 30, t), cv::FONT_HERSHEY_SCRIPT_COMPLEX, 2.5,
                    ink, 3, cv::LINE_8);
    }
}

void lay_over(cv::Mat& base, int base_first_row, const cv::Mat& overlay,
              int overlay_first_row, int shift, int white_index)
{
    if (base.type() == CV_8UC1) {
        for (int j = 0; j < base.rows; ++j) {
            const int oj = base_first_row + j + shift - overlay_first_row;
            if (oj < 0 || oj >= overlay.rows) continue;
            unsigned char* target = base.ptr<unsigned char>(j);
            const unsigned char* source = overlay.ptr<unsigned char>(oj);
            const int first = std::max(0, -shift);
            const int end = std::min(base.cols, overlay.cols - shift);
            for (int l = first; l < end; ++l)
                if (source[l + shift] != white_index)
                    target[l] = source[l + shift];
        }
        return;
    }
    for (int j = 0; j < base.rows; ++j) {
        const int oj = base_first_row + j + shift - overlay_first_row;
        if (oj < 0 || oj >= overlay.rows) continue;
        cv::Vec3b* target = base.ptr<cv::Vec3b>(j);
        const cv::Vec3b* source = overlay.ptr<cv::Vec3b>(oj);
        for (int l = 0; l < base.cols; ++l) {
            const int ol = l + shift;
            if (ol < 0 || ol >= overlay.cols) continue;
            const cv::Vec3b& p = source[ol];
            if (p[0] == 255 && p[1] == 255 && p[2] == 255) continue;
            target[l] = p;
        }
    }
}

void paint_error_map_rows(ErrorMapImage kind, const ErrorMapPicture& picture,
                          const TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                          BandSlot& slot, int first_row, int row_count, const ResultPixels& held,
                          const TileStamps* stamps)
{
    switch (kind) {
    case ErrorMapImage::error_map:
        paint_error_rows(picture, workspace, first_row, row_count, slot.scratch, slot.rows, held);
        return;
    case ErrorMapImage::merge_map:
        paint_error_rows(picture, workspace, first_row, row_count, slot.scratch, slot.rows, held);
        lay_division_over(slot.rows, first_row, 8, workspace, tiles, slot.extra, held, stamps);
        return;
    case ErrorMapImage::merge_map2:
        paint_result_rows(ResultImage::black, workspace, tiles, std::vector<int>(), first_row,
                          row_count, slot.scratch, slot.rows, nullptr, 0, &held, stamps);
        lay_division_over(slot.rows, first_row, -20, workspace, tiles, slot.extra, held, stamps);
        return;
    }
}

TileStamps error_map_stamps(ErrorMapImage kind, const TilingWorkspace& workspace,
                            const std::vector<SourceTile>& tiles)
{
    if (kind == ErrorMapImage::merge_map2)
        return result_tile_stamps(workspace, tiles);
    return TileStamps(tiles, {}, 0);
}

namespace {

bool write_error_map_image(RunOutput& output, const TilingWorkspace& workspace,
                           const std::string& path, ErrorMapImage kind,
                           const ErrorMapPicture& picture, const std::vector<SourceTile>& tiles)
{
    // A map stored with a palette is painted as its indices.
    const PngFormat format = error_map_format(kind, picture, workspace);
    const ResultPixels held = palette_pixels(format);
    const TileStamps stamps = error_map_stamps(kind, workspace, tiles);
    return write_png_in_bands(output, path, canvas_width(workspace), canvas_height(workspace), held.type,
                              [&](BandSlot& slot, int first_row, int row_count) {
                                  paint_error_map_rows(kind, picture, workspace, tiles, slot,
                                                       first_row, row_count, held, &stamps);
                              },
                              RowsListener(), format,
                              kind == ErrorMapImage::error_map
                                  ? 0
                                  : std::max(result_band_rows(ResultImage::black, workspace, tiles),
                                             result_band_rows(ResultImage::division, workspace, tiles)));
}

// Queues the map on the pool, painted from copies of the picture and the
// tiling (painted_tiling.h).
void queue_error_map_image(RunRecord& run, const std::string& name, ErrorMapImage kind,
                           const std::shared_ptr<const ErrorMapPicture>& picture,
                           const std::shared_ptr<const PaintedTiling>& tiling)
{
    RunOutput& output = run.output;
    const std::string path = run.result_folder + name;
    if (!output.wanted(path))
        return;
    write_in_background(output, path, [&output, path, kind, picture, tiling] {
        write_error_map_image(output, tiling->grids, path, kind, *picture, *tiling->tiles);
    });
}

} // namespace

void write_error_map(const TilingWorkspace& workspace, RunRecord& run)
{
    const ErrorMapPicture picture = error_map_picture(workspace, run);
    write_error_map_image(run.output, workspace, run.result_folder + "error_map.png",
                          ErrorMapImage::error_map, picture, {});
}

void write_error_maps(const TilingWorkspace& workspace, RunRecord& run, const std::vector<SourceTile>& tiles)
{
    write_error_maps(workspace, run, std::make_shared<const std::vector<SourceTile>>(tiles));
}

void write_error_maps(const TilingWorkspace& workspace, RunRecord& run, const SharedTiles& tiles)
{
    // Everything is painted again from error.txt and the cell grids, band
    // by band; no written image is read back. The three maps are painted at
    // once on the pool.
    std::ostream& out = *run.console;
    const auto picture = std::make_shared<const ErrorMapPicture>(error_map_picture(workspace, run));
    const auto tiling = painted_tiling(workspace, tiles);
    queue_error_map_image(run, "error_map.png", ErrorMapImage::error_map, picture, tiling);
    out << canvas_width(workspace) << std::endl;
    queue_error_map_image(run, "merge_map.png", ErrorMapImage::merge_map, picture, tiling);
    out << canvas_width(workspace) << std::endl;
    queue_error_map_image(run, "merge_map2.png", ErrorMapImage::merge_map2, picture, tiling);
}
