#include "results/result_bands.h"

#include "setup/run_parameters.h"
#include "tiles/tile_render.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {


// Outline colours of the division canvas by patch side - 1 (BGR); sides 1,
// 2, 3, 4 as given, side 8 yellow so the largest patches stand apart.
const cv::Scalar outline_colours[4] = {
    cv::Scalar(255, 0, 0), cv::Scalar(0, 255, 0), cv::Scalar(0, 0, 255), cv::Scalar(255, 0, 255)};
const cv::Scalar outline_colour_8(0, 255, 255);
constexpr int outline_thickness = 3;

cv::Scalar outline_colour(int k)
{
    if (k >= 1 && k <= 4) return outline_colours[k - 1];
    return outline_colour_8;
}

cv::Point rounded(double x, double y, int dy)
{
    return cv::Point(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)) - dy);
}

// Square outline of a k x k patch with top-left corner (x, y), drawn cell
// side by cell side, moved up by dy whole pixels.
void draw_patch_outline(cv::Mat& canvas, int k, double x, double y, int dy)
{
    const cv::Scalar colour = outline_colour(k);
    const auto line = [&](cv::Point a, cv::Point b) {
        cv::line(canvas, a, b, colour, outline_thickness, cv::LINE_8);
    };
    constexpr int t = tile_pixels;
    for (int i = 0; i < k; ++i) {
        for (int j = 0; j < k; ++j) {
            if (i == 0) line(rounded(x + j * t, y, dy), rounded(x + (j + 1) * t, y, dy));
            if (i == k - 1)
                line(rounded(x + j * t, y + k * t, dy), rounded(x + (j + 1) * t, y + k * t, dy));
            if (j == 0) line(rounded(x, y + i * t, dy), rounded(x, y + (i + 1) * t, dy));
            if (j == k - 1)
                line(rounded(x + k * t, y + i * t, dy), rounded(x + k * t, y + (i + 1) * t, dy));
        }
    }
}

bool valid_tile(int h, const std::vector<SourceTile>& tiles)
{
    return h >= 0 && h < static_cast<int>(tiles.size());
}

// Rows a shape may reach relative to its cell's drawing origin: [low, high].
struct Reach {
    int low;
    int high;
};

// The tiles' polygons, two pixels wider for the rounding and the fill.
Reach tile_reach(const std::vector<SourceTile>& tiles)
{
    float low = 0;
    float high = 100;
    for (const SourceTile& tile : tiles)
        for (const Polygon& polygon : tile.polygons)
            for (const cv::Point2f& p : polygon) {
                low = std::min(low, p.y);
                high = std::max(high, p.y);
            }
    return {static_cast<int>(std::floor(low)) - 2, static_cast<int>(std::ceil(high)) + 2};
}

// The outline of the largest patch side the workspace has.
Reach outline_reach(const TilingWorkspace& workspace)
{
    const int groups = std::max(workspace.scale_count, static_cast<int>(workspace.patch_g.size()));
    const int largest = scale_sides[std::clamp(groups, 1, scale_count_max) - 1];
    return {-outline_thickness - 1, tile_pixels * largest + outline_thickness + 1};
}

// Cell rows whose shapes (of the given reach) touch image rows [y0, y1).
void touching_rows(Reach reach, int y0, int y1, int grid, int& first, int& last)
{
    // Origin row 75 r + 10; a shape covers [75 r + 10 + low, 75 r + 10 + high].
    first = std::max(0, (y0 - cell_offset - reach.high + tile_pixels - 1) / tile_pixels - 1);
    last = std::min(grid - 1, (y1 - 1 - cell_offset - reach.low) / tile_pixels + 1);
    while (first <= last && tile_pixels * first + cell_offset + reach.high < y0) ++first;
    while (last >= first && tile_pixels * last + cell_offset + reach.low > y1 - 1) --last;
}

} // namespace

void paint_result_rows(ResultImage kind, const TilingWorkspace& workspace,
                       const std::vector<SourceTile>& tiles, const std::vector<int>& scales,
                       int first_row, int row_count, cv::Mat& scratch, cv::Mat& out)
{
    const Reach reach = kind == ResultImage::division ? outline_reach(workspace) : tile_reach(tiles);
    const int margin = reach.high - reach.low + 1;
    const int top = std::max(0, first_row - margin);
    const int bottom = std::min(canvas_height(workspace), first_row + row_count + margin);
    scratch.create(bottom - top, canvas_width(workspace), CV_8UC3);
    scratch.setTo(cv::Scalar(255, 255, 255));

    const int rows = workspace.grid_rows;
    const int cols = workspace.grid_cols;
    int first = 0;
    int last = -1;
    touching_rows(reach, first_row, first_row + row_count, rows, first, last);
    const cv::Point shift(0, -top);
    constexpr int palette_size = static_cast<int>(std::size(scale_colours));
    for (int row = first; row <= last; ++row) {
        for (int col = 0; col < cols; ++col) {
            if (kind == ResultImage::division) {
                const int s = workspace.patch_scale_at[row][col];
                if (s < 0 || s >= scale_count_max) continue;
                const cv::Point2f origin = cell_origin(row, col);
                draw_patch_outline(scratch, scale_sides[s], origin.x, origin.y, top);
                continue;
            }
            const int h = workspace.cell_tile[row][col];
            if (!valid_tile(h, tiles)) continue;
            if (kind == ResultImage::black) {
                fill_tile_at(tiles[h], scratch, cell_origin(row, col), cv::Scalar(0, 0, 0, 0), shift);
            } else {
                int index = scales[static_cast<std::size_t>(row) * cols + col];
                if (index < 0 || index >= palette_size) index = palette_size - 1;
                fill_tile_at(tiles[h], scratch, cell_origin(row, col), scale_colours[index], shift);
            }
        }
    }
    out = scratch.rowRange(first_row - top, first_row - top + row_count);
}

BandPainter result_painter(ResultImage kind, const TilingWorkspace& workspace,
                           const std::vector<SourceTile>& tiles, const std::vector<int>& scales)
{
    return [kind, &workspace, &tiles, &scales](BandSlot& slot, int first_row, int row_count) {
        paint_result_rows(kind, workspace, tiles, scales, first_row, row_count, slot.scratch,
                          slot.rows);
    };
}

cv::Scalar division_outline_colour(int k)
{
    return outline_colour(k);
}
