#include "results/mosaic_pdf.h"

#include "results/render_result.h"

#include "print_fixture.h"
#include "results_fixture.h"
#include "../support/raster_difference.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <limits>
#include <set>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int rows = 6;
constexpr int cols = 7;
constexpr int width = (cols + 10) * 75; // black mosaic size in pixels
constexpr int height = (rows + 10) * 75;
// 19.05 mm per 75 pixels makes a pixel 1/100 inch: at 100 dpi one
// rasterised pixel is one canvas pixel, and a margin of 7.62 mm is the
// black mosaic's 30 pixels before cell (0, 0)'s ink.
constexpr double tile_mm = 19.05;
constexpr double mosaic_margin_mm = 7.62;
constexpr int dpi = 100;

class MosaicPdfTest : public ResultsTest {
protected:
    void SetUp() override
    {
        ResultsTest::SetUp();
        workspace = small_workspace(rows, cols, 2);
        cover_drawing_sample(*workspace, rows, cols, static_cast<int>(set.tiles.size()));
    }

    std::vector<int> used_tiles() const
    {
        std::set<int> used;
        for (int r = 0; r < workspace->grid_rows; ++r)
            for (int c = 0; c < workspace->grid_cols; ++c)
                if (workspace->cell_tile[r][c] >= 0 &&
                    workspace->cell_tile[r][c] < static_cast<int>(set.tiles.size()))
                    used.insert(workspace->cell_tile[r][c]);
        return std::vector<int>(used.begin(), used.end());
    }

    // The final black mosaic as render_result produces it (one channel).
    cv::Mat black_mosaic()
    {
        cv::Mat black(height, width, CV_8UC1, cv::Scalar(128));
        std::ostringstream console;
        run.console = &console;
        render_result(*workspace, run, set.tiles, set.edges, 1, 0, [&black](const cv::Mat& band, int first_row) {
            band.copyTo(black.rowRange(first_row, first_row + band.rows));
        });
        run.console = &std::cout;
        return black;
    }

    const BuiltInTiles& set = built_in_tiles();
    std::unique_ptr<TilingWorkspace> workspace;
};

// Asks the shell to look the program up without running it; exit status 0 means it was found.
bool have_tool(const std::string& name)
{
    return std::system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0;
}

// Runs `command` with its output into the file `output`; true on exit status 0.
bool run_command(const std::string& command, const std::string& output)
{
    return std::system((command + " > '" + output + "' 2>&1").c_str()) == 0;
}

std::string number(int value) { return std::to_string(value); }

// Every object of the cross-reference table starts at its recorded offset,
// the table covers objects 1 .. Size - 1 and startxref points at it.
testing::AssertionResult offsets_match(const std::string& pdf)
{
    // The last occurrence counts, as startxref belongs to the end of the file. Its text is 10
    // bytes long including the line break, and the table's offset follows directly.
    const std::size_t mark = pdf.rfind("startxref\n");
    if (mark == std::string::npos)
        return testing::AssertionFailure() << "no startxref";
    const std::size_t xref = std::stoul(pdf.substr(mark + 10));
    if (pdf.compare(xref, 7, "xref\n0 ") != 0)
        return testing::AssertionFailure() << "startxref " << xref << " is not at the table";
    // Skips the 7 bytes of the table's opening, reads the entry count and moves on to the first
    // entry after the line break.
    std::size_t at = xref + 7;
    const int count = std::stoi(pdf.substr(at));
    at = pdf.find('\n', at) + 1;
    if (pdf.compare(at, 20, "0000000000 65535 f \n") != 0)
        return testing::AssertionFailure() << "entry 0 is not the free head";
    for (int object = 1; object < count; ++object) {
        // Entries have a fixed length of 20 bytes: a 10-digit offset and a 10-byte tail. Entry n
        // can therefore be addressed as at + 20 * n without parsing those before it.
        const std::string entry = pdf.substr(at + 20 * object, 20);
        if (entry.compare(10, 10, " 00000 n \n") != 0)
            return testing::AssertionFailure() << "entry " << object << " malformed: " << entry;
        const std::size_t offset = std::stoul(entry.substr(0, 10));
        const std::string head = number(object) + " 0 obj\n";
        // The byte before must be a line break, or an offset into the middle of a number would
        // pass: the text "2 0 obj" is also found inside "12 0 obj".
        if (pdf.compare(offset, head.size(), head) != 0 || pdf[offset - 1] != '\n')
            return testing::AssertionFailure() << "object " << object << " not at " << offset;
    }
    // Searching from the expected place and asking for that same place back means that nothing may
    // stand between the last entry and the trailer.
    if (pdf.find("trailer\n<< /Size " + number(count) + " /Root 1 0 R >>", at + 20 * count) !=
        at + 20 * count)
        return testing::AssertionFailure() << "trailer not after the table";
    return testing::AssertionSuccess();
}

// The page of `pdf` rasterised in grey at `dpi` by pdftoppm, with further
// `options`; empty when it failed (the log then says why).
cv::Mat rasterise(const ResultsTest& test, const std::string& pdf, int dpi_value,
                  std::string& log, const std::string& options = "")
{
    const std::string folder = test_result_folder();
    {
        std::ofstream(folder + "page.pdf", std::ios::binary) << pdf;
    }
    const bool ran = run_command("pdftoppm -r " + number(dpi_value) + options + " -gray -singlefile '" + folder +
                             "page.pdf' '" + folder + "page'",
                         folder + "pdftoppm.log");
    std::ifstream in(folder + "pdftoppm.log");
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    (void)test;
    return ran ? cv::imread(folder + "page.pgm", cv::IMREAD_GRAYSCALE) : cv::Mat();
}

// The page size in points that pdfinfo reports, times the page's user unit.
bool page_size(const std::string& info, const std::string& pdf, double& width_pt, double& height_pt)
{
    const std::size_t at = info.find("Page size:");
    if (at == std::string::npos ||
        std::sscanf(info.c_str() + at, "Page size: %lf x %lf pts", &width_pt, &height_pt) != 2)
        return false;
    const std::size_t unit = pdf.find("/UserUnit ");
    if (unit != std::string::npos) {
        const double factor = std::stod(pdf.substr(unit + 10));
        width_pt *= factor;
        height_pt *= factor;
    }
    return true;
}

} // namespace

TEST_F(MosaicPdfTest, OneFontOfTheTilesUsedAndExactObjectOffsets)
{
    const std::string pdf = mosaic_pdf_bytes(*workspace, set.tiles, tile_mm);
    ASSERT_EQ(0u, pdf.rfind("%PDF-1.4\n", 0));
    EXPECT_EQ(pdf.size() - 6, pdf.rfind("%%EOF\n"));
    EXPECT_TRUE(offsets_match(pdf));
    EXPECT_EQ(1, count_text(pdf, "/FontFile2 "));
    EXPECT_EQ(std::string::npos, pdf.find("/UserUnit"));
    // Nothing is stored uncompressed but the object dictionaries.
    EXPECT_EQ(count_text(pdf, "stream\n") - count_text(pdf, "endstream\n"),
              count_text(pdf, "/Filter /FlateDecode"));

    // Streaming hands over the same bytes, and stops when the sink refuses.
    std::string streamed;
    EXPECT_TRUE(write_mosaic_pdf(*workspace, set.tiles, tile_mm, [&streamed](std::string_view part) {
        streamed.append(part);
        return true;
    }));
    EXPECT_EQ(pdf, streamed);
    int calls = 0;
    EXPECT_FALSE(write_mosaic_pdf(*workspace, set.tiles, tile_mm, [&calls](std::string_view) {
        return ++calls < 3;
    }));
    EXPECT_EQ(3, calls);

    if (!have_tool("qpdf"))
        GTEST_SKIP() << "qpdf not found (Debian package qpdf): the structure and streams are "
                        "not checked by an independent reader";
    write_text("mosaic.pdf", pdf);
    EXPECT_TRUE(run_command("qpdf --check '" + path("mosaic.pdf") + "'", path("qpdf.log")))
        << read_text("qpdf.log");

    // The content, uncompressed: a row of glyph codes per cell row, glyph
    // g + 1 for the g-th smallest tile index used, 0 for a cell without ink.
    ASSERT_TRUE(run_command("qpdf --qdf --object-streams=disable '" + path("mosaic.pdf") + "' '" +
                        path("plain.pdf") + "'",
                    path("qdf.log")))
        << read_text("qdf.log");
    const std::string plain = read_text("plain.pdf");
    EXPECT_EQ(rows, count_text(plain, "> Tj\n"));
    EXPECT_EQ(rows - 1, count_text(plain, "0 -1 Td\n"));
    EXPECT_EQ(1, count_text(plain, "7 Tr\n"));
    const std::vector<int> used = used_tiles();
    auto code = [&used](int h) {
        char text[8];
        const int glyph = static_cast<int>(std::find(used.begin(), used.end(), h) - used.begin()) + 1;
        std::snprintf(text, sizeof text, "%04x", glyph);
        return std::string(text);
    };
    std::string row2 = "<";
    for (int c = 0; c < cols; ++c)
        row2 += code(workspace->cell_tile[2][c]);
    EXPECT_EQ(1, count_text(plain, row2 + "> Tj\n")) << row2;
    // The last row: a cell left empty, a tile index outside the set, tile 100.
    std::string last = "<00000000";
    for (int c = 2; c < cols; ++c)
        last += code(100);
    EXPECT_EQ(1, count_text(plain, last + "> Tj\n")) << last;

    if (!have_tool("pdffonts"))
        return;
    ASSERT_TRUE(run_command("pdffonts '" + path("mosaic.pdf") + "'", path("fonts.log")));
    EXPECT_NE(std::string::npos, read_text("fonts.log").find("CID TrueType      Identity-H       yes"))
        << read_text("fonts.log");
}

// The page at one pixel per canvas pixel, with a margin of the mosaic's 30
// pixels, shows the black mosaic's top-left part: the grid and the margin
// to its left and top. The mosaic's fill sets every pixel a border touches
// while the PDF renderer anti-aliases the exact polygons, so borders differ
// by up to a pixel: compared over 5 x 5 blocks, a thin gap between two
// borders may differ in 10 of 25 pixels (102 grey levels). A tile missing,
// misplaced, mirrored or drawn wrong leaves blocks off by far more. The
// page is mostly tiles, so borders are a fair share of it: the mean stays
// near five levels.
TEST_F(MosaicPdfTest, RasterisesToTheBlackMosaic)
{
    if (!have_tool("pdftoppm"))
        GTEST_SKIP() << "pdftoppm not found (Debian package poppler-utils): the PDF cannot be "
                        "rasterised";
    const cv::Mat black = black_mosaic();
    std::string log;
    const cv::Mat page =
        rasterise(*this, mosaic_pdf_bytes(*workspace, set.tiles, tile_mm, mosaic_margin_mm), dpi, log);
    ASSERT_FALSE(page.empty()) << log;
    const cv::Size size(cols * 75 + 60, rows * 75 + 60);
    ASSERT_EQ(size, page.size());

    const RasterDifference difference = raster_difference(black(cv::Rect(cv::Point(0, 0), size)), page, 5);
    EXPECT_LT(difference.mean, 6.0);
    EXPECT_LE(difference.largest, 102.0);
    // The margin is background: white, not the renderer's paper.
    EXPECT_EQ(255, page.at<uchar>(0, 0));
    EXPECT_EQ(255, page.at<uchar>(size.height - 1, size.width - 1));
}

// Rendered at 600 dpi: inside solid ink every pixel is black, across the
// borders of touching tiles too, and the margins are white. 45 x 100
// tiles that are all ink, 1 mm each (23.6 pixels), are drawn in two bands
// that meet at row 40; 4 mm tiles (94.49 pixels) of the built-in set show
// where their ink crosses a cell border. No cell border falls on a pixel
// border.
TEST_F(MosaicPdfTest, TouchingTilesShowNoSeam)
{
    if (!have_tool("pdftoppm"))
        GTEST_SKIP() << "pdftoppm not found (Debian package poppler-utils): the PDF cannot be "
                        "rasterised";
    const int fine_dpi = 600;
    std::string log;

    const std::vector<SourceTile> solid(1, solid_tile());
    const int block_rows = 45, block_cols = 100;
    ASSERT_EQ(2u, ink_bands(block_rows, block_cols).size());
    auto block = small_workspace(block_rows, block_cols, 1);
    for (int r = 0; r < block_rows; ++r)
        for (int c = 0; c < block_cols; ++c) block->cell_tile[r][c] = 0;
    const cv::Mat page = rasterise(*this, mosaic_pdf_bytes(*block, solid, 1), fine_dpi, log);
    ASSERT_FALSE(page.empty()) << log;
    EXPECT_NEAR((block_cols + 20) / 25.4 * fine_dpi, page.cols, 1.0);
    EXPECT_NEAR((block_rows + 20) / 25.4 * fine_dpi, page.rows, 1.0);
    const RenderedGrid grid = rendered_grid(block_rows, block_cols, 1, default_margin_mm, fine_dpi);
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
    // first ten columns are rendered).
    const double fine_tile_mm = 4;
    const cv::Mat tiles = rasterise(*this, mosaic_pdf_bytes(*workspace, set.tiles, fine_tile_mm),
                                    fine_dpi, log);
    ASSERT_FALSE(tiles.empty()) << log;
    const SeamScan scan =
        scan_seams(tiles, rendered_grid(rows, cols, fine_tile_mm, default_margin_mm, fine_dpi));
    EXPECT_GT(scan.checked, 300);
    EXPECT_EQ(0, scan.worst) << scan.where;

    auto banded = small_workspace(block_rows, block_cols, 1);
    cover_drawing_sample(*banded, block_rows, block_cols, static_cast<int>(set.tiles.size()));
    RenderedGrid window = rendered_grid(block_rows, block_cols, fine_tile_mm, default_margin_mm, fine_dpi);
    const int x = static_cast<int>(window.left), y = static_cast<int>(window.top + 36 * window.cell);
    window.left -= x;
    window.top -= y;
    const cv::Mat part = rasterise(*this, mosaic_pdf_bytes(*banded, set.tiles, fine_tile_mm), fine_dpi, log,
                                   " -x " + number(x) + " -y " + number(y) + " -W " +
                                       number(static_cast<int>(10 * window.cell)) + " -H " +
                                       number(static_cast<int>(8 * window.cell)));
    ASSERT_FALSE(part.empty()) << log;
    const SeamScan band_scan = scan_seams(part, window);
    EXPECT_GT(band_scan.checked, 300);
    EXPECT_EQ(0, band_scan.worst) << band_scan.where;
}

// The page is the grid and a margin on each side; pages over 14,400 points
// carry a user unit that brings their box under it.
TEST_F(MosaicPdfTest, PageIsTheGridAndTwoMargins)
{
    if (!have_tool("pdfinfo"))
        GTEST_SKIP() << "pdfinfo not found (Debian package poppler-utils): the page size cannot "
                        "be read";
    const double pt = 72 / 25.4;
    struct Case {
        const char* caption;
        int rows, cols;
        double tile_mm, margin_mm;
        double width_mm, height_mm;  // cells * tile_mm + 2 * margin_mm
        int user_unit;               // 0: none
    };
    const Case cases[] = {
        {"1/100 inch per pixel", rows, cols, 19.05, 10, 153.35, 134.3, 0},
        {"5 mm tiles, no margin", rows, cols, 5, 0, 35, 30, 0},
        {"one cell, no tile placed", 1, 1, 10, 10, 30, 30, 0},
        {"a 100 x 67 photo, 4 mm tiles", 67, 100, 4, 10, 420, 288, 0},
        {"full grid, 1 mm tiles", grid_capacity, grid_capacity, 1, 10, 520, 520, 0},
        {"1 m tiles", rows, cols, 1000, 10, 7020, 6020, 2},
        {"full grid, 1 m tiles", grid_capacity, grid_capacity, 1000, 10, 500020, 500020, 99},
        {"a margin that is not a number", rows, cols, 5, std::numeric_limits<double>::quiet_NaN(), 35, 30, 0},
    };
    for (const Case& c : cases) {
        auto grid = small_workspace(c.rows, c.cols, 1);
        if (c.rows == rows)
            for (int r = 0; r < rows; ++r)
                for (int col = 0; col < cols; ++col) grid->cell_tile[r][col] = workspace->cell_tile[r][col];
        const std::string pdf = mosaic_pdf_bytes(*grid, set.tiles, c.tile_mm, c.margin_mm);
        EXPECT_TRUE(offsets_match(pdf)) << " in case " << c.caption;
        EXPECT_EQ(0u, pdf.rfind(c.user_unit ? "%PDF-1.6\n" : "%PDF-1.4\n", 0)) << " in case " << c.caption;
        EXPECT_EQ(c.user_unit ? 1 : 0, count_text(pdf, "/UserUnit " + number(c.user_unit) + "\n"))
            << " in case " << c.caption;
        write_text("size.pdf", pdf);
        ASSERT_TRUE(run_command("pdfinfo '" + path("size.pdf") + "'", path("pdfinfo.log")))
            << read_text("pdfinfo.log") << " in case " << c.caption;
        const std::string info = read_text("pdfinfo.log");
        double page_width = 0, page_height = 0;
        ASSERT_TRUE(page_size(info, pdf, page_width, page_height)) << info << " in case " << c.caption;
        // pdfinfo shows six significant digits.
        EXPECT_NEAR(c.width_mm * pt, page_width, std::max(0.01, c.width_mm * pt * 1e-5))
            << " in case " << c.caption;
        EXPECT_NEAR(c.height_mm * pt, page_height, std::max(0.01, c.height_mm * pt * 1e-5))
            << " in case " << c.caption;
        // The box itself stays within the limit.
        EXPECT_LE(page_width / std::max(1, c.user_unit), pdf_page_limit) << " in case " << c.caption;
        if (c.user_unit && have_tool("qpdf")) {
            EXPECT_TRUE(run_command("qpdf --check '" + path("size.pdf") + "'", path("qpdf.log")))
                << read_text("qpdf.log") << " in case " << c.caption;
        }
    }
}

TEST_F(MosaicPdfTest, WritesNothingForATileSizeThatIsNotPositiveAndFinite)
{
    // Each value defeats a different check: NaN compares false with everything, so a test for size
    // <= 0 alone would let it through, and infinity is positive but not finite.
    const double sizes[] = {0, -19.05, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()};
    for (double size : sizes) {
        EXPECT_EQ("", mosaic_pdf_bytes(*workspace, set.tiles, size)) << " for tile_mm " << size;
        // The sink would accept any part, so a false result can only come from the size, and the
        // flag shows that it was turned down before a single byte was handed over.
        bool called = false;
        EXPECT_FALSE(write_mosaic_pdf(*workspace, set.tiles, size, [&called](std::string_view) {
            called = true;
            return true;
        })) << " for tile_mm " << size;
        EXPECT_FALSE(called) << " for tile_mm " << size;
    }
}

// A run with a tile size writes mosaic.pdf and mosaic.svg of the grid and
// the margin asked for, 10 mm when none is: coffee_150x100.png at 30 cells
// is 30 x 20 cells of 4 mm.
TEST_F(MosaicPdfTest, ARunPrintsTheGridAndItsMargin)
{
    if (!have_tool("pdfinfo"))
        GTEST_SKIP() << "pdfinfo not found (Debian package poppler-utils): the page size cannot "
                        "be read";
    struct Case {
        const char* caption;
        std::string option;
        double width_mm, height_mm;
    };
    const Case cases[] = {
        {"default margin", "", 140, 100},
        {"--margin-mm 5", " --margin-mm 5", 130, 90},
        {"no margin", " --margin-mm 0", 120, 80},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string out = path("run" + number(index++));
        const std::string command = std::string(OMBRILA_BINARY) +
                                    " -q --seed 7 --cells 30 --tile-mm 4 --outputs essential" + c.option +
                                    " -o '" + out + "' '" + OMBRILA_TEST_DATA + "/coffee_150x100.png'";
        ASSERT_TRUE(run_command(command, path("run.log")))
            << read_text("run.log") << " in case " << c.caption;
        std::string folder;
        for (const auto& entry : std::filesystem::directory_iterator(out))
            folder = entry.path().string() + "/";
        const std::string pdf_path = folder + "mosaic.pdf";
        ASSERT_TRUE(run_command("pdfinfo '" + pdf_path + "'", path("pdfinfo.log"))) << " in case " << c.caption;
        double width = 0, height = 0;
        std::ifstream in(pdf_path, std::ios::binary);
        const std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(page_size(read_text("pdfinfo.log"), pdf, width, height)) << " in case " << c.caption;
        EXPECT_NEAR(c.width_mm * 72 / 25.4, width, 0.01) << " in case " << c.caption;
        EXPECT_NEAR(c.height_mm * 72 / 25.4, height, 0.01) << " in case " << c.caption;
        std::ifstream svg_in(folder + "mosaic.svg", std::ios::binary);
        const std::string svg((std::istreambuf_iterator<char>(svg_in)), std::istreambuf_iterator<char>());
        std::ostringstream size;
        size << "width=\"" << c.width_mm << "mm\" height=\"" << c.height_mm << "mm\"";
        EXPECT_NE(std::string::npos, svg.find(size.str())) << size.str() << " in case " << c.caption;
    }
}
