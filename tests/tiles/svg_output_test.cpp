#include "tiles/svg_output.h"

#include "setup/run_parameters.h"
#include "tiles/tile_render.h"

#include "../support/temp_dir.h"
#include "built_in_tiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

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
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const SourceTile& strip_tile()
{
    return built_in_tiles().tiles[tile_index(2, 0, 2, 1, 2, 3)];
}

TEST(SvgOutput, DocumentWithOnePolygon)
{
    TempDir dir;
    svg_path = (dir.path() / "drawing.svg").string();
    start_svg(svg_path);
    // Nothing stands under the name before the document is complete.
    EXPECT_FALSE(std::filesystem::exists(svg_path));
    append_polygon(svg_path, strip_tile().polygons[1], cv::Scalar(0, 0, 0, 0), {10, 10}, 1.0);
    const std::string path = svg_path;
    EXPECT_TRUE(end_svg());
    EXPECT_EQ(head + strip_element + "</svg>\n", read_file(path));
    EXPECT_EQ("", svg_path);

    // Starting again replaces the old document once the new one ends.
    start_svg(path);
    EXPECT_EQ(head + strip_element + "</svg>\n", read_file(path));
    EXPECT_TRUE(end_svg());
    EXPECT_EQ(head + "</svg>\n", read_file(path));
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
    const std::vector<Case> cases = {
        {"scaled, then the origin added", {{20, 35.75f}, {1.5f, 0}}, cv::Scalar(0, 0, 0, 0),
         {0.5f, 100}, 2.0, " <polygon points=\" 40.5,171.5 3.5,100 \"\nstyle=\"fill:rgb(0,0,0)\"/>\n"},
        {"six significant digits", {{123.4567f, 0.1f}}, cv::Scalar(0, 0, 0, 0), {0, 0}, 1.0,
         " <polygon points=\" 123.457,0.1 \"\nstyle=\"fill:rgb(0,0,0)\"/>\n"},
        {"colour truncated, written red first", {{1, 2}}, cv::Scalar(153.9, 204.5, 255, 0), {0, 0},
         1.0, " <polygon points=\" 1,2 \"\nstyle=\"fill:rgb(255,204,153)\"/>\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = (dir.path() / "d.svg").string();
        start_svg(path);
        append_polygon(path, c.polygon, c.colour, c.origin, c.scale);
        ASSERT_TRUE(end_svg());
        EXPECT_EQ(head + c.element + "</svg>\n", read_file(path)) << " in case " << c.caption;
    }
}

TEST(SvgOutput, BlackDrawingAppendsEveryPolygon)
{
    TempDir dir;
    svg_path = (dir.path() / "tiles.svg").string();
    start_svg(svg_path);
    cv::Mat image(200, 200, CV_8UC3, cv::Scalar(255, 255, 255));
    draw_tile_black(strip_tile(), image, {10, 10}, 1.0);
    const std::string path = svg_path;
    ASSERT_TRUE(end_svg());
    const std::string text = read_file(path);
    ASSERT_EQ(0u, text.rfind(head, 0));
    std::vector<std::string> lines;
    std::istringstream rest(text.substr(head.size()));
    for (std::string line; std::getline(rest, line);)
        lines.push_back(line + "\n");
    ASSERT_EQ(7u, lines.size());
    EXPECT_EQ(strip_element, lines[2] + lines[3]);
    // Polygons in order: band BL first, from the bottom segment's left end.
    EXPECT_EQ(std::string(" <polygon points=\" 57.75,105 "), lines[0].substr(0, 29));
    EXPECT_EQ("</svg>\n", lines[6]);
}

TEST(SvgOutput, NoDocumentNoFile)
{
    TempDir dir;
    cv::Mat image(100, 100, CV_8UC3, cv::Scalar(255, 255, 255));

    svg_path.clear();
    draw_tile_black(strip_tile(), image, {0, 0}, 1.0);
    end_svg();
    EXPECT_EQ("", svg_path);

    // A path with no file behind it is not created by drawing or ending.
    const std::string missing = (dir.path() / "missing.svg").string();
    svg_path = missing;
    draw_tile_black(strip_tile(), image, {0, 0}, 1.0);
    end_svg();
    EXPECT_EQ(missing, svg_path);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    svg_path.clear();
    // The drawing went on regardless.
    EXPECT_EQ(0, image.at<cv::Vec3b>(57, 57)[0]);
}

} // namespace
