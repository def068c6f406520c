#include "tiles/tile_rotation.h"

#include "tiles/tile_render.h"

#include "built_in_tiles.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace {

const RotationMaps& built_in_turns()
{
    static const RotationMaps maps = rotation_maps(built_in_tiles().tiles);
    return maps;
}

TEST(TileRotation, QuarterTurnMapsEdgesAndKind)
{
    const RotationMaps& maps = built_in_turns();
    ASSERT_EQ(729u, maps.tiles.size());
    ASSERT_EQ(9u, maps.kinds.size());
    EXPECT_EQ(tile_index(1, 2, 0, 0, 5, 3), maps.tiles.at(tile_index(0, 1, 2, 0, 1, 3)));
    for (int f = 0; f < 729; ++f) {
        int i = f;
        for (int turn = 0; turn < 4; ++turn)
            i = maps.tiles.at(i);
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
    const std::vector<SourceTile>& tiles = built_in_tiles().tiles;
    const RotationMaps& maps = built_in_turns();
    for (int f = 0; f < 729; ++f) {
        const cv::Mat turned = ink_mask(tiles[f], true);
        const cv::Mat mapped = ink_mask(tiles[maps.tiles.at(f)], false);
        // A wrong kind or side differs by hundreds of pixels; allow a few
        // boundary pixels of rasterisation.
        EXPECT_LE(cv::countNonZero(turned != mapped), 20) << "tile " << f;
    }
}

} // namespace
