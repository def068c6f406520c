#include "tiles/tile_rotation.h"

#include "setup/run_parameters.h"
#include "tiles/tile_render.h"

#include "built_in_tiles.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace {

const std::vector<SourceTile>& rotated_set()
{
    static const bool built = [] {
        build_rotation_maps(built_in_tiles().tiles);
        return true;
    }();
    (void)built;
    return built_in_tiles().tiles;
}

TEST(TileRotation, QuarterTurnMapsEdgesAndKind)
{
    rotated_set();
    ASSERT_EQ(729u, tile_rotation.size());
    ASSERT_EQ(9u, kind_rotation.size());
    EXPECT_EQ(tile_index(1, 2, 0, 0, 5, 3), tile_rotation.at(tile_index(0, 1, 2, 0, 1, 3)));
    for (int f = 0; f < 729; ++f) {
        int i = f;
        for (int turn = 0; turn < 4; ++turn)
            i = tile_rotation.at(i);
        EXPECT_EQ(f, i) << "four turns of tile " << f;
    }
}

// Grey mask of a tile's ink, optionally turned a quarter counter-clockwise
// about the square's centre (top side to the left).
cv::Mat ink_mask(const SourceTile& tile, bool turned)
{
    cv::Mat image(100, 100, CV_8UC3, cv::Scalar(255, 255, 255));
    for (const Polygon& polygon : tile.polygons) {
        Polygon p = polygon;
        if (turned)
            for (cv::Point2f& q : p)
                q = cv::Point2f(tile.centre_point.x + (q.y - tile.centre_point.y),
                                tile.centre_point.y - (q.x - tile.centre_point.x));
        fill_polygon(image, p, {0, 0}, 1.0, cv::Scalar(0, 0, 0));
    }
    cv::Mat grey;
    cv::extractChannel(image, grey, 0);
    return grey;
}

TEST(TileRotation, MappedTileIsTheTurnedGeometry)
{
    const std::vector<SourceTile>& tiles = rotated_set();
    for (int f = 0; f < 729; ++f) {
        const cv::Mat turned = ink_mask(tiles[f], true);
        const cv::Mat mapped = ink_mask(tiles[tile_rotation.at(f)], false);
        // A wrong kind or side differs by hundreds of pixels; allow a few
        // boundary pixels of rasterisation.
        EXPECT_LE(cv::countNonZero(turned != mapped), 20) << "tile " << f;
    }
}

} // namespace
