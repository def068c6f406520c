/*
 * Paints tiles and polygons into small white images and reads back pixels, bounding boxes or
 * counts to check rounding, ink, colours and the marks along a side. The tiles come from the
 * built-in set by tile_index, or are empty squares to which a test adds a polygon or an edge.
 * Messages go to a string stream, where an empty string means nothing was reported. Image y grows
 * downward, so a bottom-left corner such as {20, 95} has the larger y.
 */
#include "tiles/tile_render.h"

#include "setup/run_parameters.h"
#include "tiles/tile_facts.h"

#include "built_in_tiles.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace {

// A tile square with its corners in order, which make_tile accepts silently.
SourceTile checked_tile(cv::Point2f bottom_left, cv::Point2f top_right)
{
    std::ostringstream console;
    SourceTile tile = make_tile(bottom_left, top_right, console);
    EXPECT_EQ("", console.str());
    return tile;
}

cv::Mat white(int rows, int cols)
{
    return cv::Mat(rows, cols, CV_8UC3, cv::Scalar(255, 255, 255));
}

Polygon square(float lo, float hi)
{
    return {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
}

cv::Scalar pixel(const cv::Mat& image, int x, int y)
{
    // at() takes the row first, hence y before x. Scalar equality compares four components, so the
    // unused fourth is set to 0 as in the expected colours.
    const cv::Vec3b v = image.at<cv::Vec3b>(y, x);
    return cv::Scalar(v[0], v[1], v[2], 0);
}

TEST(TileRender, FillRoundsInSinglePrecisionTiesToEven)
{
    struct Case {
        std::string caption;
        Polygon polygon;
        cv::Point2f origin;
        double scale;
        int lo, hi; // filled pixel range on both axes, inclusive
    };
    // In the third case 13.25 + 0.25 = 13.5 rounds to 14, while rounding before the addition would
    // give 13. In the last, 12.5 goes to the even 12, while the double product just above it would
    // give 13.
    const std::vector<Case> cases = {
        {"integer corners fill inclusively", square(10, 12), {0, 0}, 1.0, 10, 12},
        {"ties go to even", square(10.5f, 12.5f), {0, 0}, 1.0, 10, 12},
        {"origin added before rounding", square(10.25f, 13.25f), {0.25f, 0.25f}, 1.0, 10, 14},
        // 0.1f * 125 is 12.5000002 in double but exactly 12.5 in single.
        {"scaled point rounded to single first", square(0.1f, 0.2f), {0, 0}, 125.0, 12, 25},
    };
    for (const Case& c : cases) {
        cv::Mat image = white(40, 40);
        fill_polygon(image, c.polygon, c.origin, c.scale, cv::Scalar(0, 0, 0));
        cv::Mat grey;
        cv::extractChannel(image, grey, 0);
        const cv::Mat ink = grey == 0;
        // The box encloses the black pixels, so its last column is x + width - 1. An area equal to
        // the pixel count shows that the square is filled without holes.
        const cv::Rect box = cv::boundingRect(ink);
        EXPECT_EQ(c.lo, box.x) << " in case " << c.caption;
        EXPECT_EQ(c.lo, box.y) << " in case " << c.caption;
        EXPECT_EQ(c.hi, box.x + box.width - 1) << " in case " << c.caption;
        EXPECT_EQ(c.hi, box.y + box.height - 1) << " in case " << c.caption;
        EXPECT_EQ(box.area(), cv::countNonZero(ink)) << " in case " << c.caption;
    }
}

TEST(TileRender, InkCountsRowsAndColumnsUpTo94)
{
    struct Case {
        std::string caption;
        Polygon polygon;
        int ink;
    };
    // Rows and columns 0 to 94 count, so a square from 20 to 95 gives 75 x 75 = 5625. The strip's
    // y values round to 46 and 89, which makes 44 rows of 75 columns.
    const std::vector<Case> cases = {
        {"tile square (row and column 95 not counted)", square(20, 95), 5625},
        {"whole image", square(0, 99), 95 * 95},
        {"horizontal strip of width 0.58", {{20, 89.25f}, {20, 45.75f}, {95, 45.75f}, {95, 89.25f}},
         75 * 44},
    };
    for (const Case& c : cases) {
        SourceTile tile = checked_tile({20, 95}, {95, 20});
        tile.polygons = {c.polygon};
        std::ostringstream console;
        EXPECT_EQ(c.ink, measure_ink(tile, console)) << " in case " << c.caption;
        EXPECT_EQ("", console.str()) << " in case " << c.caption;
    }

    std::ostringstream console;
    EXPECT_EQ(0, measure_ink(checked_tile({20, 95}, {95, 20}), console));
    EXPECT_EQ("No content pattern!\n", console.str());
}

TEST(TileRender, BuiltInInkCounts)
{
    const std::vector<SourceTile>& tiles = built_in_tiles().tiles;
    for (size_t i = 0; i < tiles.size(); ++i) {
        EXPECT_GT(tiles[i].ink, 0) << "tile " << i;
        // 5625 is the full 75 x 75 square, so a tile must have both ink and blank pixels.
        EXPECT_LT(tiles[i].ink, 5625) << "tile " << i;
    }
    // Wider segments leave smaller corner pieces outside the cross.
    const int narrow = tiles[tile_index(0, 0, 0, 0, 0, 3)].ink;
    const int wide = tiles[tile_index(2, 2, 2, 2, 0, 3)].ink;
    EXPECT_GT(wide, narrow + 1000);

    const TileFacts facts = tile_facts(tiles);
    ASSERT_EQ(tiles.size(), facts.ink.size());
    // The arguments are left, top, right, bottom, kind and number of edges; the facts keep the
    // four edges in that same order.
    const int t = tile_index(2, 0, 1, 2, 4, 3);
    EXPECT_EQ((std::array<int, 4>{2, 0, 1, 2}), facts.edges[t]);
    EXPECT_EQ(tiles[t].ink, facts.ink[t]);
    EXPECT_DOUBLE_EQ(tiles[t].ink / 5625.0, facts.density[t]);
}

TEST(TileRender, ColouredDrawingUsesThePalette)
{
    const SourceTile& cross = built_in_tiles().tiles[tile_index(1, 1, 1, 1, 0, 3)];
    struct Case {
        std::string caption;
        int index;
        cv::Scalar colour;
    };
    const std::vector<Case> cases = {
        {"-1 is the last entry", -1, cv::Scalar(0, 0, 0, 0)},
        {"first entry", 0, cv::Scalar(255, 204, 153, 0)},
        {"fourth entry", 3, cv::Scalar(168, 155, 250, 0)},
        {"past the table falls back to the last", 5, cv::Scalar(0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        cv::Mat image = white(200, 200);
        std::ostringstream console;
        draw_tile_coloured(cross, image, {50, 40}, c.index, 1.0, console);
        EXPECT_EQ("", console.str()) << " in case " << c.caption;
        // Less the origin {50, 40}, this is tile point (57, 57) near the centre. The next one is
        // (21, 21), just inside the corner, which kind 0 leaves white.
        EXPECT_EQ(c.colour, pixel(image, 107, 97)) << " in case " << c.caption;
        EXPECT_EQ(cv::Scalar(255, 255, 255, 0), pixel(image, 71, 61)) << " in case " << c.caption;
    }

    std::ostringstream console;
    cv::Mat image = white(100, 100);
    draw_tile_coloured(checked_tile({20, 95}, {95, 20}), image, {0, 0}, 0, 1.0, console);
    draw_tile_black(checked_tile({20, 95}, {95, 20}), image, {0, 0}, 1.0, nullptr, console);
    EXPECT_EQ("No content pattern!\nNo content pattern!\n", console.str());
    // reshape(1) turns the pixels into single-channel values, as countNonZero accepts one channel
    // only.
    EXPECT_EQ(0, cv::countNonZero(image.reshape(1) != 255));
}

TEST(TileRender, BlackDrawingHonoursOriginAndScale)
{
    const SourceTile& cross = built_in_tiles().tiles[tile_index(1, 1, 1, 1, 0, 3)];
    cv::Mat image = white(250, 250);
    std::ostringstream console;
    // Each expected pixel is the origin plus twice a tile point: 115 is 57.5 doubled, 189 is 94.5
    // doubled, just short of the right side at 95, and 42 is 21 doubled.
    draw_tile_black(cross, image, {10, 5}, 2.0, nullptr, console);
    EXPECT_EQ("", console.str());
    EXPECT_EQ(cv::Scalar(0, 0, 0, 0), pixel(image, 10 + 115, 5 + 115));  // centre
    EXPECT_EQ(cv::Scalar(0, 0, 0, 0), pixel(image, 10 + 189, 5 + 115));  // right segment
    EXPECT_EQ(cv::Scalar(255, 255, 255, 0), pixel(image, 10 + 42, 5 + 42)); // cut corner
}

TEST(TileRender, SideDotsAreGreyOutsideTheSegment)
{
    // A side of 1000 px puts the dots 10 px apart, so each can be seen.
    std::ostringstream edge_line;
    // Centre 0.5 and width 0.1 span 0.45 to 0.55 of the side, here x from 460 to 560.
    const BoundaryEdge edge = make_edge(0.5, 0.1, cv::Scalar(0, 0, 255, 0), edge_line);
    SourceTile tile = checked_tile({10, 1010}, {1010, 10});
    attach_edge(tile.sides[side_bottom], edge);
    cv::Mat image = white(1030, 1030);
    draw_side(tile.sides[side_bottom], image, {0, 0});

    const cv::Scalar red(0, 0, 255, 0), grey(230, 230, 230, 0), blank(255, 255, 255, 0);
    for (int i = 0; i < 100; ++i) {
        const int x = cvRound(tile.sides[side_bottom].sample_points[i].x);
        // Samples 45 to 54 are coloured; the thick segment line covers them
        // (and ends on sample 55) as far as the dots reach.
        const bool red_here = i >= 45 && i <= 55;
        EXPECT_EQ(red_here ? red : grey, pixel(image, x, 1010 - 3)) << "dot " << i;
        // The gap after sample 44 is left out too, since it borders on the start of the segment
        // line at x = 460.
        if (i < 44 || i > 55) {
            EXPECT_EQ(blank, pixel(image, x + 5, 1010 - 3)) << "between dots " << i;
        }
    }
    EXPECT_EQ(blank, pixel(image, 1010, 1010)) << "the last sample has no dot";
    EXPECT_EQ(red, pixel(image, 505, 1010 + 2)) << "segment line";
}

// Families with other centres: the segment is drawn in its edge's colour
// wherever it lies on the side, not in the grey of the side's middle.
TEST(TileRender, SegmentLineTakesTheColourOfItsCentre)
{
    const cv::Scalar blue(255, 0, 0, 0);
    for (double centre : {0.5, 0.3, 0.7, 0.12}) {
        std::ostringstream edge_line;
        const BoundaryEdge edge = make_edge(centre, 0.1, blue, edge_line);
        SourceTile tile = checked_tile({10, 1010}, {1010, 10});
        attach_edge(tile.sides[side_bottom], edge);
        cv::Mat image = white(1030, 1030);
        draw_side(tile.sides[side_bottom], image, {0, 0});
        // Half the width is 0.05, so offsets up to 0.04 stay on the segment: for centre 0.12, x
        // runs from 90 to 170.
        for (double along : {-0.04, -0.015, 0.0, 0.015, 0.04}) {
            const int x = cvRound(10 + 1000 * (centre + along));
            EXPECT_EQ(blue, pixel(image, x, 1010 + 2)) << "at " << along << " from centre " << centre;
        }
        // An offset of 0.09 is past the segment and must land on a dot, as the gaps are blank:
        // centre 0.12 gives x = 220, which is dot 21.
        const int outside = cvRound(10 + 1000 * (centre + 0.09));
        EXPECT_EQ(cv::Scalar(230, 230, 230, 0), pixel(image, outside, 1010 - 3)) << "centre " << centre;
    }
}

} // namespace
