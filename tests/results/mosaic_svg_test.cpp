#include "results/mosaic_svg.h"
#include "io/background_images.h"

#include "results/render_result.h"

#include "print_fixture.h"
#include "results_fixture.h"
#include "../support/raster_difference.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

namespace {

constexpr int rows = 6;
constexpr int cols = 7;
constexpr int width = (cols + 10) * 75;  // black mosaic size in pixels
constexpr int height = (rows + 10) * 75;
// The margin of the black mosaic before cell (0, 0)'s ink: 30 CSS pixels.
constexpr double mosaic_margin_mm = 30 / css_pixels_per_mm;

class MosaicSvgTest : public ResultsTest {
protected:
    void SetUp() override
    {
        ResultsTest::SetUp();
        workspace = small_workspace(rows, cols, 2);
        cover_drawing_sample(*workspace, rows, cols, static_cast<int>(set.tiles.size()));
    }

    // Writes tiling_result_black_with_init_1.png and
    // tiling_result_with_init_1_0.svg as the final render does.
    void render_final()
    {
        std::ostringstream console;
        run.console = &console;
        render_result(*workspace, run, set.tiles, set.edges, 1, 0);
        finish_background_images();  // the images queued on the pool
        run.console = &std::cout;
    }

    const BuiltInTiles& set = built_in_tiles();
    std::unique_ptr<TilingWorkspace> workspace;
};

bool have_rsvg_convert()
{
    return std::system("command -v rsvg-convert > /dev/null 2>&1") == 0;
}

// rsvg-convert parses with libxml2 and fails on anything that is not
// well-formed, namespace-correct XML, so its success is also the parse check.
bool rasterise(const std::string& svg, const std::string& png, const std::string& options)
{
    const std::string command =
        "rsvg-convert " + options + " -o '" + png + "' '" + svg + "' 2> '" + png + ".log'";
    return std::system(command.c_str()) == 0;
}

std::string number(int value) { return std::to_string(value); }

} // namespace

TEST_F(MosaicSvgTest, DefinesEveryTileUsedOnceAndClipsTheInkToOneUsePerCoveredCell)
{
    ASSERT_TRUE(write_mosaic_svg(run.output, path("mosaic.svg"), *workspace, set.tiles));
    const std::string svg = read_text("mosaic.svg");

    // Without a print size: CSS pixels, the 10 mm margin 37.795 of them.
    const std::string page = "width=\"600.591\" height=\"525.591\"";
    EXPECT_NE(std::string::npos, svg.find(page + " viewBox=\"-37.795 -37.795 600.591 525.591\">"));
    EXPECT_NE(std::string::npos, svg.find("<rect x=\"-37.795\" y=\"-37.795\" " + page + " fill=\"#fff\"/>"));

    std::set<int> used;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if (workspace->cell_tile[r][c] >= 0 &&
                workspace->cell_tile[r][c] < static_cast<int>(set.tiles.size()))
                used.insert(workspace->cell_tile[r][c]);
    EXPECT_EQ(static_cast<int>(used.size()), count_text(svg, "<path "));
    for (int h : used)
        EXPECT_EQ(1, count_text(svg, "<path id=\"t" + number(h) + "\" d=\"M")) << " tile " << h;
    EXPECT_EQ(rows * cols - 2, count_text(svg, "<use "));
    EXPECT_EQ(cols - 2, count_text(svg, "<use xlink:href=\"#t100\""));
    // Every use is inside the one clip path, and one rectangle of the grid
    // is filled through it.
    const std::size_t clip = svg.find("<clipPath id=\"ink\">\n");
    ASSERT_NE(std::string::npos, clip);
    EXPECT_LT(clip, svg.find("<use "));
    EXPECT_GT(svg.find("</clipPath>"), svg.rfind("<use "));
    EXPECT_EQ(1, count_text(svg, "<rect width=\"525\" height=\"450\" clip-path=\"url(#ink)\"/>\n"));

    // The cell at row 2, column 3 sits at its corner of the grid.
    const int h = workspace->cell_tile[2][3];
    EXPECT_EQ(1, count_text(svg, "<use xlink:href=\"#t" + number(h) + "\" x=\"225\" y=\"150\"/>\n"));
    EXPECT_EQ(svg.size() - 7, svg.rfind("</svg>\n"));

    // With a print size the page is in millimetres: 7 x 4 mm and two 10 mm
    // margins wide; the margin in the grid's pixels is 10 / 4 * 75.
    ASSERT_TRUE(write_mosaic_svg(run.output, path("print.svg"), *workspace, set.tiles, 4));
    EXPECT_NE(std::string::npos, read_text("print.svg").find(
                                     "width=\"48mm\" height=\"44mm\" viewBox=\"-187.5 -187.5 900 825\">"));
}

// Rendered at 600 dpi: inside solid ink every pixel is black, across the
// borders of touching tiles too, and the margins are white. 45 x 100
// tiles that are all ink, 1 mm each (23.6 pixels), are drawn in two bands
// that meet at row 40; 4 mm tiles (94.49 pixels) of the built-in set show
// where their ink crosses a cell border. No cell border falls on a pixel
// border.
TEST_F(MosaicSvgTest, TouchingTilesShowNoSeam)
{
    if (!have_rsvg_convert())
        GTEST_SKIP() << "rsvg-convert not found (Debian package librsvg2-bin): the drawing cannot "
                        "be rasterised";
    const std::string at_600 = "-d 600 -p 600 -b white";

    const std::vector<SourceTile> solid(1, solid_tile());
    const int block_rows = 45, block_cols = 100;
    auto block = small_workspace(block_rows, block_cols, 1);
    for (int r = 0; r < block_rows; ++r)
        for (int c = 0; c < block_cols; ++c) block->cell_tile[r][c] = 0;
    ASSERT_TRUE(write_mosaic_svg(run.output, path("block.svg"), *block, solid, 1));
    EXPECT_EQ(2, count_text(read_text("block.svg"), "<clipPath "));
    ASSERT_TRUE(rasterise(path("block.svg"), path("block.png"), at_600)) << read_text("block.png.log");
    const cv::Mat page = cv::imread(path("block.png"), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(page.empty());
    EXPECT_NEAR((block_cols + 20) / 25.4 * 600, page.cols, 1.0);
    EXPECT_NEAR((block_rows + 20) / 25.4 * 600, page.rows, 1.0);
    const RenderedGrid grid = rendered_grid(block_rows, block_cols, 1, default_margin_mm, 600);
    const cv::Rect ink(static_cast<int>(grid.left) + 2, static_cast<int>(grid.top) + 2,
                       static_cast<int>(block_cols * grid.cell) - 4,
                       static_cast<int>(block_rows * grid.cell) - 4);
    double lightest = 0, darkest = 0;
    cv::Point where;
    cv::minMaxLoc(page(ink), nullptr, &lightest, nullptr, &where);
    EXPECT_EQ(0.0, lightest) << " at " << where + ink.tl();
    cv::minMaxLoc(page.rowRange(0, ink.y - 4), &darkest);
    EXPECT_EQ(255.0, darkest);
    cv::minMaxLoc(page.colRange(ink.x + ink.width + 4, page.cols), &darkest);
    EXPECT_EQ(255.0, darkest);
    cv::minMaxLoc(page.rowRange(ink.y + ink.height + 4, page.rows), &darkest);
    EXPECT_EQ(255.0, darkest);

    // The built-in tiles: wherever ink crosses a cell border it stays solid,
    // between the two bands of a 45 x 100 grid too (rows 36 to 44 of its
    // first ten columns are rendered, through a viewBox of that part).
    const double tile_mm = 4;
    ASSERT_TRUE(write_mosaic_svg(run.output, path("tiles.svg"), *workspace, set.tiles, tile_mm));
    ASSERT_TRUE(rasterise(path("tiles.svg"), path("tiles.png"), at_600)) << read_text("tiles.png.log");
    const cv::Mat tiles = cv::imread(path("tiles.png"), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(tiles.empty());
    const SeamScan scan = scan_seams(tiles, rendered_grid(rows, cols, tile_mm, default_margin_mm, 600));
    EXPECT_GT(scan.checked, 300);
    EXPECT_EQ(0, scan.worst) << scan.where;

    auto banded = small_workspace(block_rows, block_cols, 1);
    cover_drawing_sample(*banded, block_rows, block_cols, static_cast<int>(set.tiles.size()));
    ASSERT_TRUE(write_mosaic_svg(run.output, path("banded.svg"), *banded, set.tiles, tile_mm));
    std::string svg = read_text("banded.svg");
    const std::string whole = "width=\"420mm\" height=\"200mm\" viewBox=\"-187.5 -187.5 7875 3750\"";
    ASSERT_NE(std::string::npos, svg.find(whole));
    svg.replace(svg.find(whole), whole.size(), "width=\"40mm\" height=\"32mm\" viewBox=\"0 2700 750 600\"");
    write_text("window.svg", svg);
    ASSERT_TRUE(rasterise(path("window.svg"), path("window.png"), at_600)) << read_text("window.png.log");
    const cv::Mat part = cv::imread(path("window.png"), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(part.empty());
    RenderedGrid window = rendered_grid(block_rows, block_cols, tile_mm, 0, 600);
    window.top = -36 * window.cell;
    const SeamScan band_scan = scan_seams(part, window);
    EXPECT_GT(band_scan.checked, 300);
    EXPECT_EQ(0, band_scan.worst) << band_scan.where;
}

// Both drawings, rasterised at a fifth of the mosaic's size, show the black
// mosaic scaled down the same way (mosaic.svg the part under its page).
// The mosaic's fill rounds the corners to whole pixels and sets every
// pixel its border touches; the renderer covers the exact polygons with
// anti-aliasing. A border therefore lies up
// to one pixel apart, and a 5 x 5 block across a thin gap between two
// borders may differ in 2 of its 5 columns: 10 of 25 pixels, 102 grey
// levels. A tile missing, misplaced or drawn wrong leaves blocks off by
// far more. The mean stays near one level over the whole mosaic (mostly
// blank, borders a small share) and near five over mosaic.svg's page
// (mostly tiles).
TEST_F(MosaicSvgTest, BothDrawingsRasteriseToTheScaledBlackMosaic)
{
    if (!have_rsvg_convert())
        GTEST_SKIP() << "rsvg-convert not found (Debian package librsvg2-bin): the SVG drawings "
                        "cannot be rasterised";
    render_final();
    ASSERT_TRUE(write_mosaic_svg(run.output, path("mosaic.svg"), *workspace, set.tiles, 0, mosaic_margin_mm));

    const int factor = 5;
    const cv::Size small(width / factor, height / factor);
    const cv::Mat black = cv::imread(path("tiling_result_black_with_init_1.png"),
                                     cv::IMREAD_GRAYSCALE);
    ASSERT_EQ(cv::Size(width, height), black.size());

    // The full drawing has no size of its own: rsvg-convert would crop it
    // to its ink. A wrapper of the mosaic's size takes it in unchanged by
    // XInclude; its user units are then the mosaic's pixels.
    const std::string design = "tiling_result_with_init_1_0.svg";
    const std::string design_bytes = read_text(design);
    write_text("design_view.svg",
               "<svg xmlns=\"http://www.w3.org/2000/svg\" "
               "xmlns:xi=\"http://www.w3.org/2001/XInclude\" width=\"" +
                   number(small.width) + "\" height=\"" + number(small.height) +
                   "\" viewBox=\"0 0 " + number(width) + " " + number(height) +
                   "\">\n<xi:include href=\"" + design + "\" parse=\"xml\"/>\n</svg>\n");
    ASSERT_TRUE(rasterise(path(design), path("design_parsed.png"), ""))
        << read_text("design_parsed.png.log");
    ASSERT_TRUE(rasterise(path("design_view.svg"), path("design.png"), "-b white"))
        << read_text("design.png.log");
    ASSERT_TRUE(rasterise(path("mosaic.svg"), path("mosaic.png"), "-z 0.2"))
        << read_text("mosaic.png.log");
    EXPECT_EQ(design_bytes, read_text(design));

    // mosaic.svg brings its own white background: no pixel is transparent.
    const cv::Mat mosaic = cv::imread(path("mosaic.png"), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(mosaic.empty());
    if (mosaic.channels() == 4) {
        cv::Mat alpha;
        cv::extractChannel(mosaic, alpha, 3);
        double lowest = 0;
        cv::minMaxLoc(alpha, &lowest);
        EXPECT_EQ(255.0, lowest);
    }

    // The polygon drawing covers the whole mosaic; mosaic.svg, with a margin
    // of the mosaic's 30 pixels, its top-left part up to 30 pixels past the grid.
    const cv::Rect page(0, 0, cols * 75 + 60, rows * 75 + 60);
    const struct {
        const char* name;
        cv::Rect part;
        double mean;
    } drawings[] = {{"design.png", cv::Rect(0, 0, width, height), 2.0}, {"mosaic.png", page, 6.0}};
    for (const auto& drawing : drawings) {
        const cv::Mat raster = cv::imread(path(drawing.name), cv::IMREAD_GRAYSCALE);
        ASSERT_EQ(drawing.part.size() / factor, raster.size()) << drawing.name;
        const RasterDifference difference = raster_difference(black(drawing.part), raster, factor, true);
        EXPECT_LT(difference.mean, drawing.mean) << drawing.name;
        EXPECT_LE(difference.largest, 102.0) << drawing.name;
    }
}
