#include "results/mosaic_svg.h"
#include "io/background_images.h"

#include "results/render_result.h"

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
        workspace->run.console = &console;
        render_result(*workspace, set.tiles, set.edges, 1, 0);
        finish_background_images();  // the images queued on the pool
        workspace->run.console = &std::cout;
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

TEST_F(MosaicSvgTest, DefinesEveryTileUsedOnceAndOneUsePerCoveredCell)
{
    ASSERT_TRUE(write_mosaic_svg(path("mosaic.svg"), *workspace, set.tiles));
    const std::string svg = read_text("mosaic.svg");

    const std::string size = "width=\"" + number(width) + "\" height=\"" + number(height) + "\"";
    EXPECT_NE(std::string::npos,
              svg.find(size + " viewBox=\"0 0 " + number(width) + " " + number(height) + "\">"));
    EXPECT_NE(std::string::npos, svg.find("<rect " + size + " fill=\"#fff\"/>"));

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

    // The cell at row 2, column 3 sits at its drawing origin.
    const int h = workspace->cell_tile[2][3];
    EXPECT_EQ(1, count_text(svg, "<use xlink:href=\"#t" + number(h) + "\" x=\"235\" y=\"160\"/>\n"));
    EXPECT_EQ(svg.size() - 7, svg.rfind("</svg>\n"));
}

// Both drawings, rasterised at a fifth of the mosaic's size, show the black
// mosaic scaled down the same way. The mosaic's fill rounds the corners to
// whole pixels and sets every pixel its border touches; the renderer
// covers the exact polygons with anti-aliasing. A border therefore lies up
// to one pixel apart, and a 5 x 5 block across a thin gap between two
// borders may differ in 2 of its 5 columns: 10 of 25 pixels, 102 grey
// levels. A tile missing, misplaced or drawn wrong leaves blocks off by
// far more; the mean stays near one level (borders are a small share).
TEST_F(MosaicSvgTest, BothDrawingsRasteriseToTheScaledBlackMosaic)
{
    if (!have_rsvg_convert())
        GTEST_SKIP() << "rsvg-convert not found (Debian package librsvg2-bin): the SVG drawings "
                        "cannot be rasterised";
    render_final();
    ASSERT_TRUE(write_mosaic_svg(path("mosaic.svg"), *workspace, set.tiles));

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

    for (const char* name : {"design.png", "mosaic.png"}) {
        const cv::Mat raster = cv::imread(path(name), cv::IMREAD_GRAYSCALE);
        ASSERT_EQ(small, raster.size()) << name;
        const RasterDifference difference = raster_difference(black, raster, factor, true);
        EXPECT_LT(difference.mean, 2.0) << name;
        EXPECT_LE(difference.largest, 102.0) << name;
    }
}
