/*
 * Turns a small tiled grid into a PDF and checks it at three levels: the bytes and their
 * cross-reference table, the page size, and the rasterised page against the black mosaic of
 * render_result. The fixture lays out the same sample grid before each test, and mosaic_pdf_bytes
 * or write_mosaic_pdf draws it. Checks on the bytes need no outside help, while qpdf, pdftoppm and
 * pdfinfo are run through the shell and their absence skips the rest of a test. A final test
 * covers tile sizes for which no output may be produced.
 */
#include "results/mosaic_pdf.h"

#include "results/render_result.h"

#include "results_fixture.h"
#include "../support/raster_difference.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <iostream>
#include <sstream>
#include <string>

namespace {

constexpr int rows = 6;
constexpr int cols = 7;
// Ten cells of margin are added to each direction, so the sample measures 17 * 75 = 1275 by 16 *
// 75 = 1200 pixels.
constexpr int width = (cols + 10) * 75; // black mosaic size in pixels
constexpr int height = (rows + 10) * 75;
// 19.05 mm per 75 pixels makes a pixel 1/100 inch: at 100 dpi one
// rasterised pixel is one canvas pixel.
constexpr double tile_mm = 19.05;
constexpr int dpi = 100;

// The tile set is bound when the fixture is constructed, before SetUp runs, so SetUp can already
// pass its size to the sample layout.
class MosaicPdfTest : public ResultsTest {
protected:
    void SetUp() override
    {
        ResultsTest::SetUp();
        workspace = small_workspace(rows, cols, 2);
        cover_drawing_sample(*workspace, rows, cols, static_cast<int>(set.tiles.size()));
    }

    // Gives the tiles that the PDF has to define. A negative index marks a cell without a tile and
    // an index past the set has no drawing, so both are left out; the set merges repeats.
    std::set<int> used_tiles() const
    {
        std::set<int> used;
        for (int r = 0; r < workspace->grid_rows; ++r)
            for (int c = 0; c < workspace->grid_cols; ++c)
                if (workspace->cell_tile[r][c] >= 0 &&
                    workspace->cell_tile[r][c] < static_cast<int>(set.tiles.size()))
                    used.insert(workspace->cell_tile[r][c]);
        return used;
    }

    // The final black mosaic as render_result produces it (one channel).
    cv::Mat black_mosaic()
    {
        // Grey appears where no band was delivered, so missing rows show up as a difference
        // instead of passing for background.
        cv::Mat black(height, width, CV_8UC1, cv::Scalar(128));
        std::ostringstream console;
        workspace->run.console = &console;
        // Bands arrive with the number of their first row and are copied to that place in the full
        // picture, whatever their height.
        render_result(*workspace, set.tiles, set.edges, 1, 0, [&black](const cv::Mat& band, int first_row) {
            band.copyTo(black.rowRange(first_row, first_row + band.rows));
        });
        // The local stream ends with this method but the workspace lives on in the fixture, so its
        // console must not keep pointing at the stream.
        workspace->run.console = &std::cout;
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
bool run(const std::string& command, const std::string& output)
{
    // Quotes keep an output path with spaces in one piece, and errors go to the same log so that a
    // failed assertion can print them.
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

} // namespace

TEST_F(MosaicPdfTest, OneDrawingPerTileUsedAndExactObjectOffsets)
{
    const std::string pdf = mosaic_pdf_bytes(*workspace, set.tiles, tile_mm);
    // rfind limited to position 0 is a test for the beginning of the text. The end is tested the
    // same way below, as the closing marker is 6 bytes long.
    ASSERT_EQ(0u, pdf.rfind("%PDF-1.4\n", 0));
    EXPECT_EQ(pdf.size() - 6, pdf.rfind("%%EOF\n"));
    EXPECT_TRUE(offsets_match(pdf));

    const std::set<int> used = used_tiles();
    EXPECT_EQ(static_cast<int>(used.size()), count_text(pdf, "/Subtype /Form"));
    // The space after the number keeps tile 1 from being counted again in the names of tiles 10 or
    // 100.
    for (int h : used)
        EXPECT_EQ(1, count_text(pdf, "/T" + number(h) + " ")) << " tile " << h;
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
    // The sink accepts two parts and refuses the third. Exactly three calls show that writing
    // stops at once and reports false.
    int calls = 0;
    EXPECT_FALSE(write_mosaic_pdf(*workspace, set.tiles, tile_mm, [&calls](std::string_view) {
        return ++calls < 3;
    }));
    EXPECT_EQ(3, calls);

    // The skip stands after the checks above, so those still run and can fail on a machine without
    // qpdf.
    if (!have_tool("qpdf"))
        GTEST_SKIP() << "qpdf not found (Debian package qpdf): the structure and streams are "
                        "not checked by an independent reader";
    write_text("mosaic.pdf", pdf);
    EXPECT_TRUE(run("qpdf --check '" + path("mosaic.pdf") + "'", path("qpdf.log")))
        << read_text("qpdf.log");
}

// The page at one pixel per canvas pixel shows the black mosaic. As for
// mosaic.svg, the mosaic's fill sets every pixel a border touches while
// the PDF renderer anti-aliases the exact polygons, so borders differ by up
// to a pixel: compared over 5 x 5 blocks, a thin gap between two borders
// may differ in 10 of 25 pixels (102 grey levels). A tile missing,
// misplaced, mirrored or drawn wrong leaves blocks off by far more.
TEST_F(MosaicPdfTest, RasterisesToTheBlackMosaic)
{
    if (!have_tool("pdftoppm"))
        GTEST_SKIP() << "pdftoppm not found (Debian package poppler-utils): the PDF cannot be "
                        "rasterised";
    const cv::Mat black = black_mosaic();
    write_text("mosaic.pdf", mosaic_pdf_bytes(*workspace, set.tiles, tile_mm));
    // pdftoppm is given a name without an ending and adds .pgm itself for a grey page, which is
    // the file read below.
    ASSERT_TRUE(run("pdftoppm -r " + number(dpi) + " -gray -singlefile '" + path("mosaic.pdf") +
                        "' '" + path("mosaic") + "'",
                    path("pdftoppm.log")))
        << read_text("pdftoppm.log");
    const cv::Mat page = cv::imread(path("mosaic.pgm"), cv::IMREAD_GRAYSCALE);
    ASSERT_EQ(cv::Size(width, height), page.size());

    const RasterDifference difference = raster_difference(black, page, 5);
    EXPECT_LT(difference.mean, 2.0);
    EXPECT_LE(difference.largest, 102.0);
    // The margin is background: white, not the renderer's paper.
    EXPECT_EQ(255, page.at<uchar>(0, 0));
    EXPECT_EQ(255, page.at<uchar>(height - 1, width - 1));
}

TEST_F(MosaicPdfTest, PageSizeInPointsFollowsTheTileSize)
{
    if (!have_tool("pdfinfo"))
        GTEST_SKIP() << "pdfinfo not found (Debian package poppler-utils): the page size cannot "
                        "be read";
    struct Case {
        const char* caption;
        int rows, cols;
        double tile_mm;
        double width_pt, height_pt; // (cells + 10) / 75 * 75 * tile_mm / 25.4 * 72
    };
    // The first case by hand: 17 cells * 19.05 mm = 323.85 mm = 12.75 inches, and at 72 points per
    // inch that is 918 points.
    const Case cases[] = {
        {"1/100 inch per pixel", rows, cols, 19.05, 918, 864},
        {"5 mm tiles", rows, cols, 5, 17 * 5 / 25.4 * 72, 16 * 5 / 25.4 * 72},
        {"one cell, no tile placed", 1, 1, 10, 11 * 10 / 25.4 * 72, 11 * 10 / 25.4 * 72},
        {"full grid, 1 mm tiles", grid_capacity, grid_capacity, 1, 510 / 25.4 * 72, 510 / 25.4 * 72},
    };
    for (const Case& c : cases) {
        auto grid = small_workspace(c.rows, c.cols, 1);
        // Tiles are copied only into grids of the sample's shape; the single cell and the full
        // grid keep the state small_workspace gave them.
        if (c.rows == rows)
            for (int r = 0; r < rows; ++r)
                for (int col = 0; col < cols; ++col) grid->cell_tile[r][col] = workspace->cell_tile[r][col];
        const std::string pdf = mosaic_pdf_bytes(*grid, set.tiles, c.tile_mm);
        EXPECT_TRUE(offsets_match(pdf)) << " in case " << c.caption;
        write_text("size.pdf", pdf);
        ASSERT_TRUE(run("pdfinfo '" + path("size.pdf") + "'", path("pdfinfo.log")))
            << read_text("pdfinfo.log") << " in case " << c.caption;
        const std::string info = read_text("pdfinfo.log");
        const std::size_t at = info.find("Page size:");
        ASSERT_NE(std::string::npos, at) << info << " in case " << c.caption;
        double page_width = 0, page_height = 0;
        // sscanf returns the number of values it stored, so 2 means that width and height were
        // both read.
        ASSERT_EQ(2, std::sscanf(info.c_str() + at, "Page size: %lf x %lf pts", &page_width,
                                 &page_height))
            << info << " in case " << c.caption;
        EXPECT_NEAR(c.width_pt, page_width, 0.01) << " in case " << c.caption;
        EXPECT_NEAR(c.height_pt, page_height, 0.01) << " in case " << c.caption;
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
