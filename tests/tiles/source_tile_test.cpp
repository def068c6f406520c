/*
 * Checks the source tiles from the bare square up to the full set of 729. make_tile lays out the
 * four sides, an edge on each side fixes where its segment lies, and build_pattern joins the
 * segment ends into filled polygons according to the kind. A tile's place in the set follows from
 * its four edge ids and its kind. Image coordinates are used throughout, so y grows downwards and
 * the bottom left corner has the larger y. Most tests read the shared set of built_in_tiles and
 * change only copies.
 */
#include "tiles/source_tile.h"

#include "built_in_tiles.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(SourceTile, MakeTileLaysOutTheSquare)
{
    std::ostringstream console;
    const SourceTile tile = make_tile({20, 95}, {95, 20}, console);
    EXPECT_EQ("", console.str());
    EXPECT_EQ(cv::Point2f(57.5f, 57.5f), tile.centre_point);
    EXPECT_EQ(75.0, tile.tile_width);
    EXPECT_EQ(75.0, tile.tile_height);
    EXPECT_EQ(-1, tile.kind);
    // Kind and ink stay -1 until a pattern is built and its ink is measured.
    EXPECT_EQ(-1, tile.ink);
    EXPECT_TRUE(tile.polygons.empty());
    // Left and right run upwards, top and bottom to the right.
    const cv::Point2f ends[4][2] = {
        {{20, 95}, {20, 20}}, {{20, 20}, {95, 20}}, {{95, 95}, {95, 20}}, {{20, 95}, {95, 95}}};
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(ends[s][0], tile.sides[s].start) << "side " << s;
        EXPECT_EQ(ends[s][1], tile.sides[s].end) << "side " << s;
    }

    // This square is 0.05 wide and has no height; it is reported on the given stream, not by an
    // exception.
    std::ostringstream degenerate;
    make_tile({20, 20}, {20.05f, 20}, degenerate);
    EXPECT_EQ("Wrong Points in Tile!\n", degenerate.str());
}

TEST(SourceTile, GenerationConsoleAndIndexOrder)
{
    const BuiltInTiles& set = built_in_tiles();
    EXPECT_EQ("The number of boundary conditions: 3\nTotal number of tiles:729\n", set.console);
    ASSERT_EQ(729u, set.tiles.size());
    // The index counts in base 3 through left, top, right and bottom, then by 9 kinds: (2 * 27 + 0
    // * 9 + 1 * 3 + 2) * 9 + 4 = 535. Over the whole set that makes 81 * 9 = 729 tiles.
    EXPECT_EQ(535, tile_index(2, 0, 1, 2, 4, 3));
    for (int i = 0; i < 729; ++i) {
        const SourceTile& tile = set.tiles[i];
        const int l = tile.sides[side_left].edge_id, t = tile.sides[side_top].edge_id;
        const int r = tile.sides[side_right].edge_id, b = tile.sides[side_bottom].edge_id;
        // Computing the index back from the tile's own ids and kind proves the generation order;
        // other code finds tiles by this index, so the two must change together.
        ASSERT_EQ(i, tile_index(l, t, r, b, tile.kind, 3)) << "tile " << i;
        for (const TileSide& side : tile.sides) {
            EXPECT_EQ(side.edge.id, side.edge_id) << "tile " << i;
            EXPECT_EQ(101, side.sample_count) << "tile " << i;
            EXPECT_EQ(101u, side.sample_points.size()) << "tile " << i;
        }
    }
    const SourceTile& tile = set.tiles[535];
    EXPECT_EQ(2, tile.sides[side_left].edge_id);
    EXPECT_EQ(0, tile.sides[side_top].edge_id);
    EXPECT_EQ(1, tile.sides[side_right].edge_id);
    EXPECT_EQ(2, tile.sides[side_bottom].edge_id);
    EXPECT_EQ(4, tile.kind);
}

TEST(SourceTile, SegmentEndsOfTheWidestEdge)
{
    // Edge 2 runs from 0.21 to 0.79 of its side. On a side of 75 that is 15.75 and 59.25 from the
    // start: 20 + 15.75 = 35.75 and 20 + 59.25 = 79.25 at the top. The left side starts at y = 95
    // and runs upwards, so its a end is 95 - 15.75 = 79.25 and its b end 35.75.
    const SourceTile& tile = built_in_tiles().tiles[tile_index(2, 2, 2, 2, 0, 3)];
    struct Case {
        std::string caption;
        int side;
        cv::Point2f a, b;
    };
    const std::vector<Case> cases = {
        {"left (a is the lower end)", side_left, {20, 79.25f}, {20, 35.75f}},
        {"top", side_top, {35.75f, 20}, {79.25f, 20}},
        {"right (a is the lower end)", side_right, {95, 79.25f}, {95, 35.75f}},
        {"bottom", side_bottom, {35.75f, 95}, {79.25f, 95}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a, tile.sides[c.side].segment_a) << " in case " << c.caption;
        EXPECT_EQ(c.b, tile.sides[c.side].segment_b) << " in case " << c.caption;
    }
    // Sample points follow the side in sample order.
    expect_point({20, 95}, tile.sides[side_left].sample_points.front(), "left first sample");
    expect_point({20, 57.5f}, tile.sides[side_left].sample_points[50], "left sample 50");
}

// Polygon pieces, each checked by its first point, the joint of its two
// curves and its last point.
enum Piece { band_bl, band_br, band_tr, band_tl, cross, strip_h, strip_v };

// Compares a polygon with the segment ends it should join. Bands and the cross are made of quarter
// curves of 51 points each, a strip of just its four corners. The ASSERT lines need a void
// function and leave only this helper, so the calling test goes on to its next polygon.
void expect_piece(const SourceTile& tile, const Polygon& polygon, Piece piece,
                  const std::string& caption)
{
    const TileSide& L = tile.sides[side_left];
    const TileSide& T = tile.sides[side_top];
    const TileSide& R = tile.sides[side_right];
    const TileSide& B = tile.sides[side_bottom];
    // First, 51st, 52nd and last point of a band; the four corners of a strip.
    std::vector<cv::Point2f> expected;
    switch (piece) {
    // A band goes along one curve and comes back along the other, so the second pair runs the
    // opposite way. Here the first curve joins the two segment ends nearest the bottom left
    // corner.
    case band_bl: expected = {B.segment_a, L.segment_a, L.segment_b, B.segment_b}; break;
    case band_br: expected = {B.segment_a, R.segment_b, R.segment_a, B.segment_b}; break;
    case band_tr: expected = {R.segment_a, T.segment_a, T.segment_b, R.segment_b}; break;
    case band_tl: expected = {L.segment_b, T.segment_a, T.segment_b, L.segment_a}; break;
    case strip_h: expected = {L.segment_a, L.segment_b, R.segment_b, R.segment_a}; break;
    case strip_v: expected = {T.segment_a, T.segment_b, B.segment_b, B.segment_a}; break;
    case cross:
        // Four curves, one around each corner starting at the top left; the straight closings
        // between them run along the segments on the sides.
        expected = {L.segment_b, T.segment_a, T.segment_b, R.segment_b,
                    R.segment_a, B.segment_b, B.segment_a, L.segment_a};
        break;
    }
    if (piece == strip_h || piece == strip_v) {
        ASSERT_EQ(4u, polygon.size()) << " in case " << caption;
        for (int i = 0; i < 4; ++i)
            expect_point(expected[i], polygon[i], caption);
        return;
    }
    // Two expected points make one curve, so a band has 2 * 51 = 102 points and the cross 4 * 51 =
    // 204. Curve c fills positions 51 * c to 51 * c + 50.
    const size_t curves = expected.size() / 2;
    ASSERT_EQ(51 * curves, polygon.size()) << " in case " << caption;
    for (size_t c = 0; c < curves; ++c) {
        expect_point(expected[2 * c], polygon[51 * c], caption + " curve start");
        expect_point(expected[2 * c + 1], polygon[51 * c + 50], caption + " curve end");
    }
}

TEST(SourceTile, KindsBuildTheirRegionsInOrder)
{
    // One row for each kind, in polygon order. The loop below indexes the rows up to pattern_kinds
    // without a check, so a new kind needs a row here.
    const std::vector<std::vector<Piece>> kinds = {
        {cross},
        {band_bl, band_br, band_tr},
        {band_bl, strip_h, band_tr},
        {band_br, strip_h, band_tl},
        {band_tr, band_tl, band_bl},
        {band_br, band_tr, band_tl},
        {band_tl, band_bl, band_br},
        {band_bl, strip_v, band_tr},
        {band_tl, strip_v, band_br},
    };
    // Mixed widths, so that a side swapped for another shows.
    const std::vector<SourceTile>& tiles = built_in_tiles().tiles;
    for (int k = 0; k < pattern_kinds; ++k) {
        const SourceTile& tile = tiles[tile_index(0, 1, 2, 1, k, 3)];
        const std::string caption = "kind " + std::to_string(k);
        EXPECT_EQ(k, tile.kind) << " in case " << caption;
        ASSERT_EQ(kinds[k].size(), tile.polygons.size()) << " in case " << caption;
        for (size_t p = 0; p < kinds[k].size(); ++p)
            expect_piece(tile, tile.polygons[p], kinds[k][p],
                         caption + " polygon " + std::to_string(p));
    }
    // Rebuilding replaces the regions.
    SourceTile tile = tiles[tile_index(0, 1, 2, 1, 0, 3)];
    // The copy starts as kind 0 with a single cross polygon. Three polygons afterwards, with the
    // four-point strip in the middle, show that the old one was cleared and not appended to.
    build_pattern(tile, 2);
    EXPECT_EQ(2, tile.kind);
    ASSERT_EQ(3u, tile.polygons.size());
    EXPECT_EQ(4u, tile.polygons[1].size());
}

TEST(SourceTile, MoveTileShiftsEveryPoint)
{
    const SourceTile& original = built_in_tiles().tiles[tile_index(2, 0, 1, 2, 4, 3)];
    SourceTile moved = original;
    // The point given is the new bottom left corner, not a distance. It was (20, 95), so
    // everything moves by (120 - 20, 170 - 95) = (100, 75).
    move_tile(moved, {120, 170});
    const cv::Point2f d(100, 75);
    EXPECT_EQ(cv::Point2f(120, 170), moved.bottom_left);
    EXPECT_EQ(cv::Point2f(195, 95), moved.top_right);
    EXPECT_EQ(cv::Point2f(157.5f, 132.5f), moved.centre_point);
    // Kind and ink do not depend on position, so a move must keep them without a rebuild or a new
    // measurement.
    EXPECT_EQ(original.kind, moved.kind);
    EXPECT_EQ(original.ink, moved.ink);
    ASSERT_EQ(original.polygons.size(), moved.polygons.size());
    for (size_t p = 0; p < moved.polygons.size(); ++p) {
        // Equal sizes are asserted before the points are compared, since the inner loop reads both
        // polygons by the same index.
        ASSERT_EQ(original.polygons[p].size(), moved.polygons[p].size());
        for (size_t i = 0; i < moved.polygons[p].size(); ++i)
            expect_point(original.polygons[p][i] + d, moved.polygons[p][i], "polygon point");
    }
    for (int s = 0; s < 4; ++s) {
        const std::string caption = "side " + std::to_string(s);
        EXPECT_EQ(original.sides[s].edge_id, moved.sides[s].edge_id) << caption;
        expect_point(original.sides[s].start + d, moved.sides[s].start, caption);
        expect_point(original.sides[s].segment_a + d, moved.sides[s].segment_a, caption);
        expect_point(original.sides[s].segment_b + d, moved.sides[s].segment_b, caption);
        ASSERT_EQ(101u, moved.sides[s].sample_points.size()) << caption;
        expect_point(original.sides[s].sample_points[100] + d,
                     moved.sides[s].sample_points[100], caption);
    }
}

} // namespace
