// Tile sets of families of one to five edges: size, index order, inks and
// the quarter-turn maps, which every later stage relies on.
#include "setup/run_parameters.h"
#include "tiles/tile_rotation.h"

#include "family_tiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

int edge_of(const SourceTile& tile, int side)
{
    return tile.sides[side].edge_id;
}

TEST(TileFamily, NEdgesGiveNToTheFourthTimesNineTilesInIndexOrder)
{
    for (int n = 1; n <= 5; ++n) {
        const std::string caption = std::to_string(n) + " edges";
        const BuiltInTiles& set = family_tiles(n);
        const int count = n * n * n * n * pattern_kinds;
        EXPECT_EQ("The number of boundary conditions: " + std::to_string(n) + "\nTotal number of tiles:" +
                      std::to_string(count) + "\n",
                  set.console)
            << caption;
        ASSERT_EQ(static_cast<size_t>(n), set.edges.size()) << caption;
        for (int e = 0; e < n; ++e) {
            EXPECT_EQ(e, set.edges[e].id) << caption;
            if (e > 0) {
                EXPECT_LT(set.edges[e - 1].width, set.edges[e].width) << caption;
            }
        }
        ASSERT_EQ(static_cast<size_t>(count), set.tiles.size()) << caption;
        for (int i = 0; i < count; ++i) {
            const SourceTile& tile = set.tiles[i];
            const int l = edge_of(tile, side_left), t = edge_of(tile, side_top);
            const int r = edge_of(tile, side_right), b = edge_of(tile, side_bottom);
            ASSERT_EQ(i, tile_index(l, t, r, b, tile.kind, n)) << "tile " << i << " in case " << caption;
            for (const TileSide& side : tile.sides) {
                ASSERT_EQ(side.edge.id, side.edge_id) << "tile " << i << " in case " << caption;
                ASSERT_EQ(set.edges[side.edge_id].width, side.edge.width) << "tile " << i << " in case " << caption;
            }
            ASSERT_GT(tile.ink, 0) << "tile " << i << " in case " << caption;
        }
    }
}

// A narrower fourth width reaches lighter tones and fills the gaps between
// the inks of the built-in family.
TEST(TileFamily, AFourthWidthGivesLighterTilesAndMoreInks)
{
    struct Inks {
        int lightest;
        std::size_t distinct;
    };
    auto inks = [](int n) {
        std::set<int> values;
        for (const SourceTile& tile : family_tiles(n).tiles) values.insert(tile.ink);
        return Inks{*values.begin(), values.size()};
    };
    const Inks three = inks(3);
    const Inks four = inks(4);
    EXPECT_NEAR(0.228, three.lightest / tile_area, 0.001);
    EXPECT_NEAR(0.132, four.lightest / tile_area, 0.001);
    EXPECT_GT(four.distinct, 2 * three.distinct);
}

TEST(TileFamily, QuarterTurnsMapEveryTileOntoItsTurnedSidesAndKind)
{
    for (int n : {2, 3, 4, 5}) {
        const std::string caption = std::to_string(n) + " edges";
        const std::vector<SourceTile>& tiles = family_tiles(n).tiles;
        const RotationMaps maps = rotation_maps(tiles);
        ASSERT_EQ(tiles.size(), maps.tiles.size()) << caption;
        std::set<int> class_starts;
        for (int f = 0; f < static_cast<int>(tiles.size()); ++f) {
            const int to = maps.tiles.at(f);
            const SourceTile& from = tiles[f];
            // Top goes to the left, right to the top, and so on.
            ASSERT_EQ(tile_index(edge_of(from, side_top), edge_of(from, side_right), edge_of(from, side_bottom),
                                 edge_of(from, side_left), maps.kinds.at(from.kind), n),
                      to)
                << "tile " << f << " in case " << caption;
            int i = f;
            int smallest = f;
            for (int turn = 0; turn < 4; ++turn) {
                i = maps.tiles.at(i);
                smallest = std::min(smallest, i);
            }
            ASSERT_EQ(f, i) << "four turns of tile " << f << " in case " << caption;
            class_starts.insert(smallest);
        }
        // Rotation classes by Burnside's count over the four turns: a half
        // turn fixes the tiles with left = right, top = bottom and a kind
        // it keeps (0, 2, 3, 7, 8), a quarter turn those with four equal
        // sides and kind 0.
        const int half_fixed = n * n * 5;
        const int quarter_fixed = n;
        const int expected = (n * n * n * n * pattern_kinds + half_fixed + 2 * quarter_fixed) / 4;
        EXPECT_EQ(expected, static_cast<int>(class_starts.size())) << caption;
    }
}

} // namespace
