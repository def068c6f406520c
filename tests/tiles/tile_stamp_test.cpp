// Stamps paint exactly the pixels fill_tile_at gives, at origins of every
// parity and far from the image corner, and refuse the tiles whose points
// could round either way.
#include "tiles/tile_render.h"
#include "tiles/tile_stamp.h"

#include "built_in_tiles.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

constexpr int origin_limit = 40000;
const cv::Scalar ink(0, 0, 0, 0);

// The tile at `origin`, drawn into a 200 x 200 window whose corner is
// `corner` in whole-image pixels: by fill_tile_at, and from its stamp.
struct Drawings {
    cv::Mat polygons;
    cv::Mat stamped;
    bool painted = false;
};

Drawings draw_both(const SourceTile& tile, const TileStamp& stamp, cv::Point origin, cv::Point corner,
                   int type = CV_8UC1, const cv::Scalar& colour = ink)
{
    Drawings d;
    d.polygons = cv::Mat(200, 200, type, cv::Scalar(255, 255, 255));
    d.stamped = d.polygons.clone();
    fill_tile_at(tile, d.polygons, cv::Point2f(static_cast<float>(origin.x), static_cast<float>(origin.y)),
                 colour, -corner);
    d.painted = paint_tile_stamp(stamp, d.stamped, origin - corner, colour);
    return d;
}

bool same(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// A tile of one triangle with the given corners.
SourceTile triangle(cv::Point2f a, cv::Point2f b, cv::Point2f c)
{
    SourceTile tile;
    tile.polygons.push_back({a, b, c});
    return tile;
}

} // namespace

TEST(TileStamp, EveryBuiltInTileIsStampedAsItsPolygonsFillAtEveryParity)
{
    // Cell origins near the corner and at the far end of the largest
    // canvas, of each parity in x and y.
    const cv::Point origins[] = {{10, 10}, {85, 10}, {10, 85}, {85, 85},
                                 {37510, 37435}, {37435, 37510}, {37511, 37511}};
    const std::vector<SourceTile>& tiles = built_in_tiles().tiles;
    for (std::size_t h = 0; h < tiles.size(); ++h) {
        for (const cv::Point origin : origins) {
            const bool odd_x = (origin.x & 1) != 0;
            const bool odd_y = (origin.y & 1) != 0;
            const std::optional<TileStamp> stamp = make_tile_stamp(tiles[h], odd_x, odd_y, origin_limit);
            ASSERT_TRUE(stamp.has_value()) << "tile " << h;
            const Drawings d = draw_both(tiles[h], *stamp, origin, origin - cv::Point(40, 40));
            ASSERT_TRUE(d.painted) << "tile " << h;
            ASSERT_TRUE(same(d.polygons, d.stamped))
                << "tile " << h << " at " << origin.x << ", " << origin.y;
        }
    }
}

TEST(TileStamp, HalvesGoToTheEvenPixelSoEachParityHasItsStamp)
{
    const SourceTile tile = triangle({20.5f, 30.5f}, {70.5f, 31.f}, {44.f, 80.5f});
    const TileStamps stamps(std::vector<SourceTile>{tile}, {true}, origin_limit);
    bool parities_differ = false;
    for (const cv::Point origin : {cv::Point(10, 10), cv::Point(11, 10), cv::Point(10, 11), cv::Point(11, 11),
                                   cv::Point(30001, 29998)}) {
        const bool odd_x = (origin.x & 1) != 0;
        const bool odd_y = (origin.y & 1) != 0;
        const TileStamp* stamp = stamps.find(0, odd_x, odd_y);
        ASSERT_NE(nullptr, stamp);
        const Drawings d = draw_both(tile, *stamp, origin, origin - cv::Point(30, 30), CV_8UC3,
                                     cv::Scalar(12, 200, 7));
        ASSERT_TRUE(d.painted);
        EXPECT_TRUE(same(d.polygons, d.stamped)) << "at " << origin.x << ", " << origin.y;
        parities_differ = parities_differ || stamp != stamps.find(0, false, false);
    }
    EXPECT_TRUE(parities_differ);
    // A tile without halves has one stamp for every parity.
    const TileStamps plain(std::vector<SourceTile>{triangle({20.2f, 30.7f}, {70.1f, 31}, {44, 80.3f})},
                           {true}, origin_limit);
    EXPECT_EQ(plain.find(0, false, false), plain.find(0, true, true));
    EXPECT_NE(nullptr, plain.find(0, false, false));
}

TEST(TileStamp, APointThatRoundsEitherWayGetsNoStamp)
{
    // Just above a half: near the corner the sum keeps the excess and
    // rounds up; far out the excess is lost and the tie goes to even.
    for (const float v : {std::nextafter(20.5f, 21.f), 20.501f}) {
        ASSERT_NE(cvRound(10.f + v) - 10, cvRound(37510.f + v) - 37510) << v;
        const SourceTile tile = triangle({v, 30}, {70, 31}, {44, 80});
        EXPECT_FALSE(make_tile_stamp(tile, false, false, origin_limit).has_value()) << v;
        const TileStamps stamps(std::vector<SourceTile>{tile}, {true}, origin_limit);
        EXPECT_EQ(nullptr, stamps.find(0, false, false)) << v;
    }
    // Near the corner alone the point rounds one way at every origin.
    const SourceTile near_half = triangle({20.501f, 30}, {70, 31}, {44, 80});
    const std::optional<TileStamp> near = make_tile_stamp(near_half, false, false, 100);
    ASSERT_TRUE(near.has_value());
    for (const cv::Point origin : {cv::Point(10, 10), cv::Point(11, 12), cv::Point(85, 85)}) {
        const Drawings d = draw_both(near_half, *near, origin, origin - cv::Point(30, 30));
        EXPECT_TRUE(d.painted && same(d.polygons, d.stamped)) << origin.x << ", " << origin.y;
    }
    // Unused tiles and indices outside the set get none either.
    const TileStamps unused(std::vector<SourceTile>{triangle({20, 30}, {70, 31}, {44, 80})}, {false},
                            origin_limit);
    EXPECT_EQ(nullptr, unused.find(0, false, false));
    EXPECT_EQ(nullptr, unused.find(1, false, false));
    EXPECT_EQ(nullptr, unused.find(-1, false, false));
}

TEST(TileStamp, AStampCutByTheImageEdgePaintsNothing)
{
    const SourceTile& tile = built_in_tiles().tiles[100];
    const std::optional<TileStamp> stamp = make_tile_stamp(tile, false, false, origin_limit);
    ASSERT_TRUE(stamp.has_value());
    for (const cv::Point origin : {cv::Point(-30, 10), cv::Point(10, -30), cv::Point(150, 10), cv::Point(10, 150)}) {
        cv::Mat image(200, 200, CV_8UC1, cv::Scalar(255));
        EXPECT_FALSE(paint_tile_stamp(*stamp, image, origin, ink)) << origin.x << ", " << origin.y;
        EXPECT_EQ(0, cv::countNonZero(image != 255)) << origin.x << ", " << origin.y;
    }
}
