/*
 * Checks the SVG text of tile drawings and the life of the file that holds it. A document is
 * opened on a RunOutput, takes polygons directly or through draw_tile_black, and has its file
 * under the final name only once finish() succeeds; a document that is unwanted, given up or
 * failed leaves none there. Fixed strings check the form of the elements, and a plain stream
 * version checks the number formatting of append_polygon_element over many coordinates and long
 * polygons.
 */
#include "tiles/svg_output.h"

#include "tiles/tile_render.h"

#include "../support/temp_dir.h"
#include "built_in_tiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Everything a document holds before its first polygon. A document finished without polygons is
// this text followed directly by the closing svg tag.
const std::string head =
    "<?xml version=\"1.0\" standalone=\"no\"?>\n"
    "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\"\n"
    "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n"
    "\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\">\n";

// The horizontal strip of the width-0.58 left and right edges at (10, 10).
const std::string strip_element =
    " <polygon points=\" 30,89.25 30,45.75 105,45.75 105,89.25 \"\n"
    "style=\"fill:rgb(0,0,0)\"/>\n";

std::string read_file(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as an empty string, so a missing drawing shows up as a
    // failed comparison with the expected text.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const SourceTile& strip_tile()
{
    // The left and right sides both carry edge 2, of width 0.58, which spans 0.21 to 0.79 of the
    // side. Polygon 1 thus runs from 20 + 75 * 0.21 = 35.75 to 20 + 75 * 0.79 = 79.25 in height,
    // or 45.75 to 89.25 once the origin (10, 10) is added.
    return built_in_tiles().tiles[tile_index(2, 0, 2, 1, 2, 3)];
}

TEST(SvgOutput, DocumentWithOnePolygon)
{
    TempDir dir;
    RunOutput output;
    const std::string path = (dir.path() / "drawing.svg").string();
    SvgDocument document;
    document.open(output, path);
    ASSERT_TRUE(document.is_open());
    // Nothing stands under the name before the document is complete.
    EXPECT_FALSE(std::filesystem::exists(path));
    document.append_polygon(strip_tile().polygons[1], cv::Scalar(0, 0, 0, 0), {10, 10}, 1.0);
    EXPECT_TRUE(document.finish());
    EXPECT_FALSE(document.is_open());
    EXPECT_EQ(head + strip_element + "</svg>\n", read_file(path));
    EXPECT_FALSE(document.finish()) << "a finished document is closed";

    // Opening again replaces the old document once the new one is finished.
    document.open(output, path);
    EXPECT_EQ(head + strip_element + "</svg>\n", read_file(path));
    EXPECT_TRUE(document.finish());
    EXPECT_EQ(head + "</svg>\n", read_file(path));
    EXPECT_FALSE(output.failed());
}

TEST(SvgOutput, PolygonElementForms)
{
    struct Case {
        std::string caption;
        Polygon polygon;
        cv::Scalar colour; // blue, green, red
        cv::Point2f origin;
        double scale;
        std::string element;
    };
    // In the first case 20 * 2 + 0.5 = 40.5 and 35.75 * 2 + 100 = 171.5; adding the origin before
    // scaling would give 41 for the first. In the third, 153.9 must come out as 153, where
    // rounding would give 154, and the blue, green, red scalar is written in the opposite order.
    const std::vector<Case> cases = {
        {"scaled, then the origin added", {{20, 35.75f}, {1.5f, 0}}, cv::Scalar(0, 0, 0, 0),
         {0.5f, 100}, 2.0, " <polygon points=\" 40.5,171.5 3.5,100 \"\nstyle=\"fill:rgb(0,0,0)\"/>\n"},
        {"six significant digits", {{123.4567f, 0.1f}}, cv::Scalar(0, 0, 0, 0), {0, 0}, 1.0,
         " <polygon points=\" 123.457,0.1 \"\nstyle=\"fill:rgb(0,0,0)\"/>\n"},
        {"colour truncated, written red first", {{1, 2}}, cv::Scalar(153.9, 204.5, 255, 0), {0, 0},
         1.0, " <polygon points=\" 1,2 \"\nstyle=\"fill:rgb(255,204,153)\"/>\n"},
    };
    for (const Case& c : cases) {
        // Declared first and so destroyed last: the document and its output are gone before the
        // folder is removed.
        TempDir dir;
        RunOutput output;
        const std::string path = (dir.path() / "d.svg").string();
        SvgDocument document;
        document.open(output, path);
        document.append_polygon(c.polygon, c.colour, c.origin, c.scale);
        ASSERT_TRUE(document.finish()) << " in case " << c.caption;
        EXPECT_EQ(head + c.element + "</svg>\n", read_file(path)) << " in case " << c.caption;
    }
}

TEST(SvgOutput, BlackDrawingAppendsEveryPolygon)
{
    TempDir dir;
    RunOutput output;
    const std::string path = (dir.path() / "tiles.svg").string();
    SvgDocument document;
    document.open(output, path);
    cv::Mat image(200, 200, CV_8UC3, cv::Scalar(255, 255, 255));
    std::ostringstream console;
    draw_tile_black(strip_tile(), image, {10, 10}, 1.0, &document, console);
    ASSERT_TRUE(document.finish());
    EXPECT_EQ("", console.str());
    const std::string text = read_file(path);
    // Searching backwards from position 0 can match only there, so this tests that the text starts
    // with the head.
    ASSERT_EQ(0u, text.rfind(head, 0));
    std::vector<std::string> lines;
    std::istringstream rest(text.substr(head.size()));
    // getline drops the line end, which is put back so that two lines joined equal a whole
    // element.
    for (std::string line; std::getline(rest, line);)
        lines.push_back(line + "\n");
    ASSERT_EQ(7u, lines.size());
    EXPECT_EQ(strip_element, lines[2] + lines[3]);
    // Polygons in order: band BL first, from the bottom segment's left end.
    EXPECT_EQ(std::string(" <polygon points=\" 57.75,105 "), lines[0].substr(0, 29));
    // The first point checked above is the left end of the width-0.26 bottom segment: 20 + 75 *
    // 0.37 + 10 = 57.75, at the height 95 + 10 = 105.
    EXPECT_EQ("</svg>\n", lines[6]);
}

TEST(SvgOutput, ClosedDocumentTakesNothingAndWritesNoFile)
{
    TempDir dir;
    cv::Mat image(100, 100, CV_8UC3, cv::Scalar(255, 255, 255));
    std::ostringstream console;

    // Never opened, and opened for a file outside the output set.
    SvgDocument never;
    draw_tile_black(strip_tile(), image, {0, 0}, 1.0, &never, console);
    EXPECT_FALSE(never.finish());
    RunOutput essential(OutputSet::essential);
    const std::string unwanted = (dir.path() / "tiling_result_with_init_2_0.svg").string();
    // Guards the premise: were this name in the essential set, the document would open and the
    // checks below would test something else.
    ASSERT_FALSE(essential.wanted(unwanted));
    SvgDocument skipped;
    skipped.open(essential, unwanted);
    EXPECT_FALSE(skipped.is_open());
    draw_tile_black(strip_tile(), image, {0, 0}, 1.0, &skipped, console);
    EXPECT_FALSE(skipped.finish());
    draw_tile_black(strip_tile(), image, {0, 0}, 1.0, nullptr, console);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // Skipping an unwanted file does not count as a failed write.
    EXPECT_FALSE(essential.failed());
    // The drawing went on regardless.
    EXPECT_EQ(0, image.at<cv::Vec3b>(57, 57)[0]);

    // A document given up unfinished leaves nothing under its name.
    RunOutput output;
    const std::string dropped = (dir.path() / "dropped.svg").string();
    {
        // The inner block ends the document's life without finish(), so the folder is checked
        // after its destructor has run. An empty folder also rules out a leftover under another
        // name.
        SvgDocument document;
        document.open(output, dropped);
        document.append_polygon(strip_tile().polygons[1], cv::Scalar(0, 0, 0, 0), {0, 0}, 1.0);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(SvgOutput, WriteFailureIsRecordedInTheGivenOutput)
{
    TempDir dir;
    RunOutput output;
    const std::string path = (dir.path() / "full.svg").string();
    // The fault is set on the output by bare file name, while the failure is reported with the
    // full path. Neither append_polygon nor finish() is handed the output again, so the failure
    // has to reach it through what open() was given.
    output.inject_fault("full.svg", 150);
    SvgDocument document;
    document.open(output, path);
    for (const Polygon& polygon : strip_tile().polygons)
        document.append_polygon(polygon, cv::Scalar(0, 0, 0, 0), {0, 0}, 1.0);
    EXPECT_FALSE(document.finish());
    EXPECT_EQ(path, output.first_failure().path);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The element as stream insertion formats it, point by point.
std::string streamed_element(const Polygon& polygon, cv::Point2f origin)
{
    std::ostringstream text;
    text << " <polygon points=\" ";
    // The product is cast back to float before the origin is added, so the sum is made in single
    // precision. Near 37435 floats are 1/256 apart, and a sum in double could round to another
    // sixth digit.
    for (const cv::Point2f& p : polygon)
        text << static_cast<float>(p.x * 1.0) + origin.x << ","
             << static_cast<float>(p.y * 1.0) + origin.y << " ";
    text << "\"\nstyle=\"fill:rgb(0,0,0)\"/>\n";
    return text.str();
}

// Every coordinate a drawing of up to 500 x 500 cells prints: each
// distinct point coordinate of the built-in tiles moved to each cell
// origin (10 to 37435), as the stream prints the single-precision sum.
TEST(SvgOutput, EveryCoordinateOfTheBuiltInTilesAsTheStreamPrintsIt)
{
    std::set<float> coordinates;
    for (const SourceTile& tile : built_in_tiles().tiles)
        for (const Polygon& polygon : tile.polygons)
            for (const cv::Point2f& p : polygon) {
                coordinates.insert(p.x);
                coordinates.insert(p.y);
            }
    // Without enough coordinates the loops below would compare little or nothing and still pass.
    ASSERT_GT(coordinates.size(), 500u);
    long mismatches = 0;
    for (int cell = 0; cell < 500; ++cell) {
        const float origin = static_cast<float>(cell * 75 + 10);
        for (const float c : coordinates) {
            // One coordinate serves as both x and y, so each value is checked in both places of
            // the element.
            const Polygon point = {{c, c}};
            std::string element;
            append_polygon_element(element, point, cv::Scalar(0, 0, 0, 0), {origin, origin}, 1.0);
            const std::string expected = streamed_element(point, {origin, origin});
            // The count rises only on a mismatch and goes on past five, but only the first five
            // are printed, which keeps a broad failure readable.
            if (element != expected && ++mismatches <= 5)
                ADD_FAILURE() << element << " instead of " << expected;
        }
    }
    EXPECT_EQ(0, mismatches);
}

// Polygons longer than the element's buffer of text are written whole, in
// order, also where a flush falls just before the closing text.
TEST(SvgOutput, LongPolygonsAreWrittenWhole)
{
    for (const int points : {1, 150, 151, 152, 300, 2000}) {
        Polygon polygon;
        // Each step moves x by 0.37, more than the 0.1 that six digits still show near 37435, so
        // every point prints differently and a lost, doubled or swapped one changes the text.
        for (int i = 0; i < points; ++i)
            polygon.push_back({20 + i * 0.37f, 95 - i * 0.011f});
        const cv::Point2f origin(37435, 22510);
        // Text already in the string must survive, since the element is appended to it.
        std::string element = "before ";
        append_polygon_element(element, polygon, cv::Scalar(0, 0, 0, 0), origin, 1.0);
        EXPECT_EQ("before " + streamed_element(polygon, origin), element) << " with " << points << " points";
    }
}

} // namespace
