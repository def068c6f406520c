/*
 * Turns the report's grid of cells into the files its zoomable mosaic view loads: an image of the
 * distinct tiles, a script with each cell's slot in it, and PNG tiles for the coarse zooms.
 * write_tile_pyramid drives the rest. The plan comes first, from the grid size alone, then the
 * atlas, and both feed the script and the level images. Each level after the first is made from
 * the one before, while the work on tiles and rows runs in parallel. The plan, atlas and cells
 * passed around must come from the same grid, since sizes and indexes are not compared again.
 */
#include "results/tile_pyramid.h"

#include "results/report_files.h"
#include "setup/run_parameters.h"
#include "tiles/tile_render.h"

#include <opencv2/imgproc.hpp>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace {

// Rounds up for a >= 0 and b > 0: 400 pixels in tiles of 256 give (400 + 255) / 256 = 2. The sum
// is formed in 64 bits, but the result must fit an int.
int ceil_div(long long a, long long b)
{
    return static_cast<int>((a + b - 1) / b);
}

// The tile's ink in its 75 x 75 square, 0 on 255. Tiles are drawn with
// their square at (20, 20) from the origin.
cv::Mat tile_square(const SourceTile& tile)
{
    const int corner = 20;
    // The 20-pixel margin gives ink that passes the square's sides somewhere to land before the
    // crop. The clone returns a 75 x 75 image of its own instead of a view that keeps the whole
    // canvas alive.
    cv::Mat canvas(tile_pixels + 2 * corner, tile_pixels + 2 * corner, CV_8UC1, cv::Scalar(255));
    fill_tile_at(tile, canvas, cv::Point2f(0, 0), cv::Scalar(0), cv::Point());
    return canvas(cv::Rect(corner, corner, tile_pixels, tile_pixels)).clone();
}

} // namespace

PyramidPlan plan_pyramid(int cols, int rows)
{
    PyramidPlan plan;
    plan.width = cols * tile_pixels;
    plan.height = rows * tile_pixels;
    // The 1 keeps an empty grid at zoom 0.
    const int side = std::max({plan.width, plan.height, 1});
    // The tiles the browser draws are pyramid_tile_side at every zoom, the
    // PNG tiles pyramid_tile_shown.
    int zoom = 0;
    // Zooms out until one tile spans the longer side. For 100 x 60 cells the side is 7500: zoom -3
    // covers 256 * 8 = 2048, zoom -4 covers 300 * 16 = 4800 and zoom -5 covers 9600, so min_zoom
    // is -5.
    while ((static_cast<long long>(zoom > pyramid_png_deepest ? pyramid_tile_side : pyramid_tile_shown)
            << -zoom) < side)
        --zoom;
    plan.min_zoom = zoom;
    plan.png_max_zoom = pyramid_png_deepest;
    // A small mosaic fits one tile before the PNG zooms begin. 10 cells make 750 pixels, which fit
    // at zoom -2, so png_max_zoom becomes -3 and the loop over PNG levels has nothing to do.
    if (plan.png_max_zoom < plan.min_zoom)
        plan.png_max_zoom = plan.min_zoom - 1;
    return plan;
}

cv::Size level_size(const PyramidPlan& plan, int zoom)
{
    // Cells of png_deepest_cell pixels, halved (rounded up) per level down.
    const long long halvings = std::max(0, pyramid_png_deepest - zoom);
    const long long cols = plan.width / tile_pixels, rows = plan.height / tile_pixels;
    const long long scale = 1LL << halvings;
    // For 100 x 60 cells this is 400 x 240 at zoom -4 and 200 x 120 at zoom -5. Each size is
    // worked out from the full grid, so rounding up does not add up from level to level.
    return cv::Size(ceil_div(cols * png_deepest_cell, scale), ceil_div(rows * png_deepest_cell, scale));
}

cv::Size level_tiles(const PyramidPlan& plan, int zoom)
{
    const cv::Size size = level_size(plan, zoom);
    return cv::Size(ceil_div(size.width, pyramid_tile_side), ceil_div(size.height, pyramid_tile_side));
}

CellAtlas make_cell_atlas(const ReportCells& cells, const std::vector<SourceTile>& tiles)
{
    CellAtlas atlas;
    atlas.cells.assign(cells.tile.size(), 0);
    std::vector<int> slot_of(tiles.size(), -1);
    std::vector<int> used;
    for (std::size_t at = 0; at < cells.tile.size(); ++at) {
        const int h = cells.tile[at];
        // Cells with an index outside the tile list, or a tile without polygons, keep the 0 set
        // above and take no slot.
        if (h < 0 || h >= static_cast<int>(tiles.size()) || tiles[h].polygons.empty())
            continue;
        if (slot_of[h] < 0) {
            slot_of[h] = static_cast<int>(used.size());
            used.push_back(h);
        }
        // Slots are numbered in the order the cells first show them. The stored number is one
        // higher because 0 means blank, and it has to fit 16 bits.
        atlas.cells[at] = static_cast<std::uint16_t>(slot_of[h] + 1);
    }
    atlas.slots = static_cast<int>(used.size());
    // With 40 slots the image is 32 squares wide and 2 high, and the unused squares stay paper.
    // With no slots it is still one white square, so there is an image to encode.
    const int columns = std::max(1, std::min(atlas_columns, atlas.slots));
    const int rows = std::max(1, ceil_div(atlas.slots, atlas_columns));
    atlas.image.create(rows * tile_pixels, columns * tile_pixels, CV_8UC1);
    atlas.image.setTo(255);
    // Each slot fills only its own square, so the tasks need no lock.
    tbb::parallel_for(0, atlas.slots, [&](int slot) {
        const cv::Rect square((slot % atlas_columns) * tile_pixels, (slot / atlas_columns) * tile_pixels,
                              tile_pixels, tile_pixels);
        tile_square(tiles[used[slot]]).copyTo(atlas.image(square));
    });
    return atlas;
}

std::vector<cv::Mat> pyramid_levels(const CellAtlas& atlas, const ReportCells& cells,
                                    const PyramidPlan& plan)
{
    std::vector<cv::Mat> levels;
    if (plan.png_max_zoom < plan.min_zoom || cells.cols <= 0 || cells.rows <= 0)
        return levels;
    // Every atlas tile reduced to png_deepest_cell pixels a side, then the
    // cells laid out at that size: whole pixels, so a copy of a few bytes a
    // row. (Area averaging 16 x 16 cells at a time to 75/16 pixels a cell
    // took 0.2 s of one core at 500 x 500 cells.)
    constexpr int cell = png_deepest_cell;
    constexpr int small_bytes = cell * cell;
    std::vector<uchar> small(static_cast<std::size_t>(atlas.slots) * small_bytes);
    tbb::parallel_for(0, atlas.slots, [&](int slot) {
        const cv::Rect square((slot % atlas_columns) * tile_pixels, (slot / atlas_columns) * tile_pixels,
                              tile_pixels, tile_pixels);
        // A header over this slot's 16 bytes in `small`. Its size and type match what resize
        // produces, so the result is written there and not into a new buffer.
        cv::Mat reduced(cell, cell, CV_8UC1, &small[static_cast<std::size_t>(slot) * small_bytes]);
        cv::resize(atlas.image(square), reduced, reduced.size(), 0, 0, cv::INTER_AREA);
    });
    // The size must equal the grid at 4 pixels a cell, as the copies below do no bounds check. It
    // does, because a plan with PNG levels starts at pyramid_png_deepest.
    cv::Mat level(level_size(plan, plan.png_max_zoom), CV_8UC1, cv::Scalar(255));
    // Row r of the grid touches only pixel rows 4r to 4r + 3, which keeps the tasks apart.
    tbb::parallel_for(0, cells.rows, [&](int r) {
        for (int c = 0; c < cells.cols; ++c) {
            const int slot = atlas.cells[static_cast<std::size_t>(r) * cells.cols + c];
            if (slot == 0)
                continue;
            const uchar* from = &small[static_cast<std::size_t>(slot - 1) * small_bytes];
            for (int y = 0; y < cell; ++y)
                std::memcpy(level.ptr<uchar>(r * cell + y) + c * cell, from + y * cell, cell);
        }
    });
    levels.push_back(level);
    // levels[i] is thus zoom png_max_zoom - i, the relation write_tile_pyramid uses to name the
    // folders.
    for (int zoom = plan.png_max_zoom - 1; zoom >= plan.min_zoom; --zoom) {
        cv::Mat half;
        cv::resize(levels.back(), half, level_size(plan, zoom), 0, 0, cv::INTER_AREA);
        levels.push_back(half);
    }
    return levels;
}

cv::Mat pyramid_tile(const cv::Mat& level, int x, int y)
{
    cv::Mat tile(pyramid_tile_side, pyramid_tile_side, CV_8UC1, cv::Scalar(255));
    // The intersection cuts off what lies beyond the right and bottom edges. With x and y not
    // negative it starts at the tile's own corner, so the part is pasted at (0, 0).
    const cv::Rect inside =
        cv::Rect(x * pyramid_tile_side, y * pyramid_tile_side, pyramid_tile_side, pyramid_tile_side) &
        cv::Rect(0, 0, level.cols, level.rows);
    if (inside.area() > 0)
        level(inside).copyTo(tile(cv::Rect(0, 0, inside.width, inside.height)));
    return tile;
}

std::string cells_script(const CellAtlas& atlas, const ReportCells& cells, const PyramidPlan& plan)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    bytes.reserve(atlas.cells.size() * 2);
    for (const std::uint16_t slot : atlas.cells) {
        bytes += static_cast<char>(slot & 0xFF);
        bytes += static_cast<char>(slot >> 8);
    }
    std::string base64;
    base64.reserve((bytes.size() + 2) / 3 * 4);
    // Three bytes become four digits, and a short last group is padded with '='. A single cell
    // showing slot number 1 is the bytes 1 and 0, which encode as "AQA=".
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        const unsigned a = static_cast<unsigned char>(bytes[i]);
        const unsigned b = left > 1 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        const unsigned c = left > 2 ? static_cast<unsigned char>(bytes[i + 2]) : 0;
        const unsigned word = (a << 16) | (b << 8) | c;
        base64 += digits[(word >> 18) & 63];
        base64 += digits[(word >> 12) & 63];
        base64 += left > 1 ? digits[(word >> 6) & 63] : '=';
        base64 += left > 2 ? digits[word & 63] : '=';
    }
    return "var ombrilaMosaic = {\"cols\": " + std::to_string(cells.cols) +
           ", \"rows\": " + std::to_string(cells.rows) + ", \"cell\": " + std::to_string(tile_pixels) +
           ", \"width\": " + std::to_string(plan.width) + ", \"height\": " + std::to_string(plan.height) +
           ", \"tileSize\": " + std::to_string(pyramid_tile_side) +
           ", \"pngTileShown\": " + std::to_string(pyramid_tile_shown) +
           ", \"minZoom\": " + std::to_string(plan.min_zoom) +
           ", \"pngMaxZoom\": " + std::to_string(plan.png_max_zoom) +
           ", \"atlasColumns\": " + std::to_string(atlas_columns) + ", \"slots\": " +
           std::to_string(atlas.slots) + ",\n\"cells\": \"" + base64 + "\"};\n";
}

bool write_tile_pyramid(RunOutput& output, const std::string& folder, const ReportCells& cells,
                        const std::vector<SourceTile>& tiles)
{
    const std::string assets = folder + report_assets;
    if (!make_report_folder(output, assets))
        return false;
    const PyramidPlan plan = plan_pyramid(cells.cols, cells.rows);
    const CellAtlas atlas = make_cell_atlas(cells, tiles);
    bool ok = write_report_png(output, assets + "atlas.png", atlas.image,
                               PngFormat{PngFormat::black_white, {}, {}});
    // The call stands before `&& ok` so that the script is still written when the atlas failed.
    ok = write_report_text(output, assets + "cells.js", cells_script(atlas, cells, plan)) && ok;
    const std::vector<cv::Mat> levels = pyramid_levels(atlas, cells, plan);
    struct TileJob {
        int level, x, y;
    };
    // The tiles of all levels go into one list, so a single parallel loop shares them out however
    // unequal the levels are. The folders are made before any tile is written.
    std::vector<TileJob> jobs;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const int zoom = plan.png_max_zoom - static_cast<int>(i);
        if (!make_report_folder(output, assets + "tiles/" + std::to_string(zoom)))
            return false;
        const cv::Size count = level_tiles(plan, zoom);
        for (int y = 0; y < count.height; ++y)
            for (int x = 0; x < count.width; ++x)
                jobs.push_back({static_cast<int>(i), x, y});
    }
    // Tasks only ever set this to false, so the order in which they finish does not matter.
    std::atomic<bool> all_written{true};
    tbb::parallel_for(std::size_t(0), jobs.size(), [&](std::size_t j) {
        const TileJob& job = jobs[j];
        const int zoom = plan.png_max_zoom - job.level;
        const std::string path = assets + "tiles/" + std::to_string(zoom) + "/" + std::to_string(job.x) +
                                 "_" + std::to_string(job.y) + ".png";
        if (!write_report_png(output, path, pyramid_tile(levels[job.level], job.x, job.y),
                              PngFormat{PngFormat::same, {}, {}}))
            all_written = false;
    });
    return ok && all_written;
}
