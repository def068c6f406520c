// The tile pyramid and atlas of the report's zoomable mosaic.
#include "results/report_cells.h"
#include "results/result_bands.h"
#include "results/tile_pyramid.h"
#include "setup/run_parameters.h"
#include "tiles/tile_render.h"

#include "../support/temp_dir.h"
#include "../tiles/built_in_tiles.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>

namespace {

// A grid of `cols` x `rows` cells holding tiles by a simple pattern; every
// seventh cell blank.
ReportCells pattern_cells(int cols, int rows, int tile_count)
{
    ReportCells cells;
    cells.cols = cols;
    cells.rows = rows;
    // Widened before the multiplication, so the product is not computed in int.
    const std::size_t count = static_cast<std::size_t>(cols) * rows;
    cells.tile.resize(count);
    cells.patch_side.assign(count, 1);
    cells.target.assign(count, 0.5f);
    // Cells 3, 10, 17 and so on are blank. The others step through the set by 37: cell 2 gets tile
    // 74 % tile_count.
    for (std::size_t at = 0; at < count; ++at)
        cells.tile[at] = at % 7 == 3 ? -1 : static_cast<int>((at * 37) % tile_count);
    return cells;
}

// Takes base64 digits and trailing padding only. Each digit shifts six bits into `word`, and a
// byte is taken from the top as soon as eight are waiting: "AQA=" gives the bytes 1 and 0.
std::string decode_base64(const std::string& text)
{
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned word = 0;
    int bits = 0;
    for (const char c : text) {
        if (c == '=')
            break;
        // Old bits may run off the top of `word`, as no more than the lowest 12 are ever needed.
        word = (word << 6) | static_cast<unsigned>(digits.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((word >> bits) & 0xFF);
        }
    }
    return bytes;
}

} // namespace

TEST(TilePyramid, LevelsReachFromOneTileToTheDeepestPngLevel)
{
    struct Case {
        const char* caption;
        int cols, rows;
        int min_zoom, png_max_zoom;
    };
    // In the last two cases png_max_zoom is one below min_zoom: an empty range, so these grids
    // have no PNG levels.
    const Case cases[] = {
        {"largest grid", 500, 500, -7, -4},
        {"100 x 100", 100, 100, -5, -4},
        {"wide", 500, 20, -7, -4},
        {"one PNG level", 32, 32, -4, -4},
        {"too small for PNG levels", 10, 10, -2, -3},
        {"one cell", 1, 1, 0, -1},
    };
    for (const Case& c : cases) {
        const PyramidPlan plan = plan_pyramid(c.cols, c.rows);
        EXPECT_EQ(c.min_zoom, plan.min_zoom) << " in case " << c.caption;
        EXPECT_EQ(c.png_max_zoom, plan.png_max_zoom) << " in case " << c.caption;
        // level_tiles is asked only where the plan has a PNG level.
        if (plan.png_max_zoom >= plan.min_zoom) {
            EXPECT_EQ(cv::Size(1, 1), level_tiles(plan, plan.min_zoom)) << " in case " << c.caption;
        }
        // One level finer, the mosaic no longer fits in one tile as shown.
        const int finer = plan.min_zoom + 1;
        // A PNG tile is shown larger or smaller than its own pixel count, so PNG levels are
        // measured by the shown size and levels past the deepest PNG one by pyramid_tile_side.
        const int shown = finer > pyramid_png_deepest ? pyramid_tile_side : pyramid_tile_shown;
        // The one-cell grid already starts at zoom 0, and the check on a finer level is left out
        // for it.
        if (plan.min_zoom < 0) {
            EXPECT_GT(std::max(plan.width, plan.height) * std::pow(2.0, finer), shown) << " in case " << c.caption;
        }
    }
    // Whole pixels a cell: 4 at the deepest PNG level, then halves.
    const PyramidPlan plan = plan_pyramid(500, 500);
    EXPECT_EQ(cv::Size(2000, 2000), level_size(plan, -4));
    EXPECT_EQ(cv::Size(8, 8), level_tiles(plan, -4));
    // Three halvings down from zoom -4: 2000, 1000, 500, 250 pixels, the first size here that fits
    // in a single tile.
    EXPECT_EQ(cv::Size(250, 250), level_size(plan, -7));
    // A PNG tile shown at pyramid_tile_shown covers what its pixels hold.
    EXPECT_EQ(pyramid_tile_shown * 16 * png_deepest_cell, pyramid_tile_side * tile_pixels);
}

TEST(TilePyramid, AtlasHoldsEachUsedTileOnceAsTheMosaicDrawsIt)
{
    const std::vector<SourceTile>& tiles = built_in_tiles().tiles;
    const ReportCells cells = pattern_cells(40, 3, static_cast<int>(tiles.size()));
    const CellAtlas atlas = make_cell_atlas(cells, tiles);
    ASSERT_EQ(cells.tile.size(), atlas.cells.size());
    std::set<int> used;
    for (std::size_t at = 0; at < cells.tile.size(); ++at) {
        const int h = cells.tile[at];
        if (h < 0) {
            // 0 is kept for blank cells, so slots are stored counting from 1; the drawing check
            // below subtracts that 1 again.
            EXPECT_EQ(0, atlas.cells[at]) << " at cell " << at;
            continue;
        }
        used.insert(h);
        ASSERT_GT(atlas.cells[at], 0) << " at cell " << at;
        // Every cell of the same tile shows the same slot.
        for (std::size_t other = 0; other < at; ++other)
            if (cells.tile[other] == h) {
                EXPECT_EQ(atlas.cells[other], atlas.cells[at]) << " at cell " << at;
            }
    }
    // As many slots as distinct tiles: none is stored twice and no unused tile takes up room.
    EXPECT_EQ(static_cast<int>(used.size()), atlas.slots);
    EXPECT_EQ(atlas_columns * tile_pixels, atlas.image.cols);
    // Rounded up, since a last row that is only partly filled still needs its full height.
    EXPECT_EQ((atlas.slots + atlas_columns - 1) / atlas_columns * tile_pixels, atlas.image.rows);

    // Slot squares hold the pixels of the black mosaic's cells: a cell at an
    // even origin is drawn there with its square 20 pixels in.
    for (const int at : {0, 2, 40}) {
        // None of these three cells is blank (0, 2 and 5 modulo 7), which matters because h is
        // used as an index into the tiles.
        const int h = cells.tile[at];
        // 20 pixels of paper on each side leave room for ink that reaches past the tile's square.
        cv::Mat drawn(tile_pixels + 40, tile_pixels + 40, CV_8UC1, cv::Scalar(255));
        fill_tile_at(tiles[h], drawn, cv::Point2f(0, 0), cv::Scalar(0), cv::Point());
        const int slot = atlas.cells[at] - 1;
        // Slots fill the atlas row by row: the remainder gives the column, the quotient the row.
        const cv::Mat square = atlas.image(cv::Rect((slot % atlas_columns) * tile_pixels,
                                                    (slot / atlas_columns) * tile_pixels, tile_pixels,
                                                    tile_pixels));
        // The largest difference is 0, so every pixel is equal.
        EXPECT_EQ(0, cv::norm(square, drawn(cv::Rect(20, 20, tile_pixels, tile_pixels)), cv::NORM_INF))
            << " at cell " << at;
    }
}

TEST(TilePyramid, LevelsKeepTheMosaicsInkAndHalveInSize)
{
    const std::vector<SourceTile>& tiles = built_in_tiles().tiles;
    const ReportCells cells = pattern_cells(120, 70, static_cast<int>(tiles.size()));
    const CellAtlas atlas = make_cell_atlas(cells, tiles);
    const PyramidPlan plan = plan_pyramid(cells.cols, cells.rows);
    const std::vector<cv::Mat> levels = pyramid_levels(atlas, cells, plan);
    // Both ends of the zoom range count, hence the + 1.
    ASSERT_EQ(static_cast<std::size_t>(plan.png_max_zoom - plan.min_zoom + 1), levels.size());
    // Blank cells add no ink, yet their area stays in the divisor below. If ink covered a quarter
    // of the mosaic, the expected mean would be 191.25.
    double ink = 0;
    for (const int h : cells.tile)
        if (h >= 0)
            ink += tiles[h].ink;
    // Area averaging keeps the mean: the paper left over the whole mosaic.
    const double paper = 255.0 * (1 - ink / (tile_area * cells.tile.size()));
    for (std::size_t i = 0; i < levels.size(); ++i) {
        // The levels come deepest first, so the zoom falls as i rises.
        const int zoom = plan.png_max_zoom - static_cast<int>(i);
        EXPECT_EQ(level_size(plan, zoom), levels[i].size()) << " at zoom " << zoom;
        EXPECT_NEAR(paper, cv::mean(levels[i])[0], 3.0) << " at zoom " << zoom;
    }
    // A tile at the mosaic's edge is paper beyond it.
    const cv::Mat& deepest = levels.front();
    const cv::Size count = level_tiles(plan, plan.png_max_zoom);
    const cv::Mat corner = pyramid_tile(deepest, count.width - 1, count.height - 1);
    ASSERT_EQ(cv::Size(pyramid_tile_side, pyramid_tile_side), corner.size());
    // The part of the last tile that the mosaic covers: the level's width less the full tiles
    // before it. The grid must not end on a tile border, or the strips of paper checked next would
    // be empty.
    const int inside_x = deepest.cols - (count.width - 1) * pyramid_tile_side;
    const int inside_y = deepest.rows - (count.height - 1) * pyramid_tile_side;
    // No pixel can exceed 255, so a mean of 255 means that the whole strip is white.
    EXPECT_EQ(255, cv::mean(corner(cv::Rect(inside_x, 0, pyramid_tile_side - inside_x, pyramid_tile_side)))[0]);
    EXPECT_EQ(255, cv::mean(corner(cv::Rect(0, inside_y, pyramid_tile_side, pyramid_tile_side - inside_y)))[0]);
    EXPECT_EQ(0, cv::norm(corner(cv::Rect(0, 0, inside_x, inside_y)),
                          deepest(cv::Rect(deepest.cols - inside_x, deepest.rows - inside_y, inside_x, inside_y)),
                          cv::NORM_INF));
}

TEST(TilePyramid, CellsScriptCarriesEverySlot)
{
    const std::vector<SourceTile>& tiles = built_in_tiles().tiles;
    // 701 cells: an odd byte count, so the base64 ends in padding.
    for (const int cols : {701, 350}) {
        const ReportCells cells = pattern_cells(cols, 1, static_cast<int>(tiles.size()));
        const CellAtlas atlas = make_cell_atlas(cells, tiles);
        const std::string script = cells_script(atlas, cells, plan_pyramid(cells.cols, cells.rows));
        const std::size_t start = script.find("\"cells\": \"");
        ASSERT_NE(std::string::npos, start);
        // Skips the ten characters of the key, the colon, the space and the opening quote.
        const std::size_t from = start + 10;
        // Base64 contains no quote, so the next one ends the text.
        const std::string bytes = decode_base64(script.substr(from, script.find('"', from) - from));
        // Two bytes a cell: 701 cells make 1402 bytes and 350 make 700. Both are one more than a
        // multiple of three, so both texts end in padding.
        ASSERT_EQ(atlas.cells.size() * 2, bytes.size()) << " with " << cols << " cells";
        for (std::size_t i = 0; i < atlas.cells.size(); ++i) {
            // Low byte first: the bytes 44 and 1 give slot 300. The casts keep a byte of 128 or
            // more from turning negative where char is signed.
            const unsigned slot = static_cast<unsigned char>(bytes[2 * i]) |
                                  (static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
            ASSERT_EQ(atlas.cells[i], slot) << " at cell " << i << " of " << cols;
        }
        EXPECT_NE(std::string::npos, script.find("\"cols\": " + std::to_string(cols) + ","));
    }
}

TEST(TilePyramid, WritesEveryTileTheViewerAsksFor)
{
    const std::vector<SourceTile>& tiles = built_in_tiles().tiles;
    const ReportCells cells = pattern_cells(150, 90, static_cast<int>(tiles.size()));
    TempDir dir;
    RunOutput output;
    output.sync = false;
    ASSERT_TRUE(write_tile_pyramid(output, dir.folder(), cells, tiles));
    const PyramidPlan plan = plan_pyramid(cells.cols, cells.rows);
    int expected = 0;
    for (int zoom = plan.min_zoom; zoom <= plan.png_max_zoom; ++zoom) {
        const cv::Size count = level_tiles(plan, zoom);
        expected += count.area();
        // Tiles are named column_row from 0, so this is the bottom right one. It has full size
        // even where the mosaic ends inside it; a missing file would be read as an empty image and
        // fail the check.
        const cv::Mat last = cv::imread(dir.folder() + "report/tiles/" + std::to_string(zoom) + "/" +
                                            std::to_string(count.width - 1) + "_" +
                                            std::to_string(count.height - 1) + ".png",
                                        cv::IMREAD_UNCHANGED);
        EXPECT_EQ(cv::Size(pyramid_tile_side, pyramid_tile_side), last.size()) << " at zoom " << zoom;
    }
    int written = 0;
    // Folders add 0 and files 1.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.folder() + "report/tiles"))
        written += entry.is_regular_file();
    // Equality catches stray files as well as missing ones.
    EXPECT_EQ(expected, written);
    const cv::Mat atlas = cv::imread(dir.folder() + "report/atlas.png", cv::IMREAD_GRAYSCALE);
    EXPECT_EQ(make_cell_atlas(cells, tiles).image.size(), atlas.size());
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.folder() + "report/cells.js"));
    EXPECT_FALSE(output.failed());
}
