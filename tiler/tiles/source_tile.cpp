/*
 * Builds square tiles whose sides carry boundary edges and whose polygons join the coloured
 * segments of those sides. The data flows one way: the corners fix the sides, an attached edge is
 * turned into points along its side, and the patterns are drawn from those segment points. So
 * make_tile comes before set_edges, and set_edges before build_pattern. generate_tile_set runs
 * this chain for every edge combination and kind, while move_tile repeats the side and edge steps
 * at a new place and shifts the finished polygons.
 */
#include "tiles/source_tile.h"

#include "tiles/curve.h"

#include <tbb/parallel_for.h>

#include <cmath>
#include <iostream>
#include <sstream>

namespace {

// start + (end - start) * t: the product rounded to single precision, the
// sum formed in single precision.
cv::Point2f point_at(const TileSide& side, double t)
{
    const cv::Point2f d = side.end - side.start;
    return cv::Point2f(side.start.x + static_cast<float>(d.x * t),
                       side.start.y + static_cast<float>(d.y * t));
}

// Image y grows downwards, so the top lies at p0.y - h. Left and right both run from bottom to
// top, top and bottom both from left to right: the same t then means the same height or column on
// opposite sides, which lets tiles match by edge id alone. Only start and end are set here; points
// derived from them must be placed again afterwards.
void place_sides(SourceTile& tile)
{
    const cv::Point2f p0 = tile.bottom_left;
    const cv::Point2f p1 = tile.top_right;
    const double w = tile.tile_width;
    const double h = tile.tile_height;
    const cv::Point2f top_left(p0.x, static_cast<float>(p0.y - h));
    tile.sides[side_left].start = p0;
    tile.sides[side_left].end = top_left;
    tile.sides[side_top].start = top_left;
    tile.sides[side_top].end = p1;
    tile.sides[side_right].start = cv::Point2f(p1.x, static_cast<float>(p1.y + h));
    tile.sides[side_right].end = p1;
    tile.sides[side_bottom].start = p0;
    tile.sides[side_bottom].end = cv::Point2f(static_cast<float>(p0.x + w), p0.y);
}

// Sample points and segment ends of the edge already stored in the side.
void place_edge(TileSide& side)
{
    const BoundaryEdge& edge = side.edge;
    side.edge_id = edge.id;
    side.sample_count = static_cast<int>(edge.samples.size());
    side.sample_points.clear();
    side.sample_points.reserve(edge.samples.size());
    for (double t : edge.samples)
        side.sample_points.push_back(point_at(side, t));
    // For the edge of width 0.26 the ends are t = 0.37 and 0.63, so a left side from (20, 95) to
    // (20, 20) gets its segment at y = 67.25 and 47.75. With fewer than two endpoints the segment
    // points keep their former values.
    if (edge.endpoints.size() >= 2) {
        side.segment_a = point_at(side, edge.endpoints[0]);
        side.segment_b = point_at(side, edge.endpoints[1]);
    }
}

void append(Polygon& polygon, const Curve& curve)
{
    polygon.insert(polygon.end(), curve.begin(), curve.end());
}

} // namespace

SourceTile make_tile(cv::Point2f bottom_left, cv::Point2f top_right, std::ostream& out)
{
    SourceTile tile;
    tile.bottom_left = bottom_left;
    tile.top_right = top_right;
    tile.tile_width = std::fabs(top_right.x - bottom_left.x);
    tile.tile_height = std::fabs(top_right.y - bottom_left.y);
    tile.centre_point = cv::Point2f((bottom_left.x + top_right.x) * 0.5f,
                                    (bottom_left.y + top_right.y) * 0.5f);
    if (cv::norm(top_right - bottom_left) < 0.1)
        out << "Wrong Points in Tile!" << std::endl;
    // Needs the width and height set above.
    place_sides(tile);
    tile.kind = -1;
    tile.ink = -1;
    return tile;
}

void attach_edge(TileSide& side, const BoundaryEdge& edge)
{
    // The edge is copied first because place_edge reads the side's own copy; start and end must
    // already be placed.
    side.edge = edge;
    place_edge(side);
}

void set_edges(SourceTile& tile, const BoundaryEdge& left, const BoundaryEdge& top,
               const BoundaryEdge& right, const BoundaryEdge& bottom)
{
    attach_edge(tile.sides[side_left], left);
    attach_edge(tile.sides[side_top], top);
    attach_edge(tile.sides[side_right], right);
    attach_edge(tile.sides[side_bottom], bottom);
}

// Reads the segment points of all four sides, so the edges must be attached first. Earlier
// polygons are dropped, so a tile can be given another kind; a kind outside 0 to 8 is stored but
// leaves no polygons.
void build_pattern(SourceTile& tile, int kind)
{
    tile.polygons.clear();
    tile.kind = kind;

    const TileSide& left = tile.sides[side_left];
    const TileSide& top = tile.sides[side_top];
    const TileSide& right = tile.sides[side_right];
    const TileSide& bottom = tile.sides[side_bottom];
    const cv::Point2f BL = tile.bottom_left;
    const cv::Point2f TL = left.end;
    const cv::Point2f TR = tile.top_right;
    const cv::Point2f BR = bottom.end;
    const cv::Point2f R = tile.centre_point;

    // One closed outline: a curve from p1 to q1, then the way back from p2 to q2, with straight
    // joins along the two tile sides. The argument order matters, since swapping p2 and q2 would
    // make the outline cross itself.
    auto band = [&](cv::Point2f p1, cv::Point2f q1, cv::Point2f p2, cv::Point2f q2,
                    cv::Point2f corner) {
        Polygon polygon = connect_curve(p1, q1, corner, R);
        append(polygon, connect_curve(p2, q2, corner, R));
        return polygon;
    };
    auto band_bl = [&] { return band(bottom.segment_a, left.segment_a, left.segment_b, bottom.segment_b, BL); };
    auto band_br = [&] { return band(bottom.segment_a, right.segment_b, right.segment_a, bottom.segment_b, BR); };
    auto band_tr = [&] { return band(right.segment_a, top.segment_a, top.segment_b, right.segment_b, TR); };
    auto band_tl = [&] { return band(left.segment_b, top.segment_a, top.segment_b, left.segment_a, TL); };
    auto horizontal = [&] {
        return Polygon{left.segment_a, left.segment_b, right.segment_b, right.segment_a};
    };
    auto vertical = [&] {
        return Polygon{top.segment_a, top.segment_b, bottom.segment_b, bottom.segment_a};
    };

    std::vector<Polygon>& out = tile.polygons;
    switch (kind) {
    case 0: {
        // Goes round the tile clockwise as seen on screen, one curve per corner; the straight
        // joins between the curves are the four coloured segments.
        Polygon cross = connect_curve(left.segment_b, top.segment_a, TL, R);
        append(cross, connect_curve(top.segment_b, right.segment_b, TR, R));
        append(cross, connect_curve(right.segment_a, bottom.segment_b, BR, R));
        append(cross, connect_curve(bottom.segment_a, left.segment_a, BL, R));
        out.push_back(std::move(cross));
        break;
    }
    // Kinds 1, 4, 5 and 6 each leave out one corner band; the other four join two opposite corner
    // bands with a straight one. Either way all four sides are connected.
    case 1: out = {band_bl(), band_br(), band_tr()}; break;
    case 2: out = {band_bl(), horizontal(), band_tr()}; break;
    case 3: out = {band_br(), horizontal(), band_tl()}; break;
    case 4: out = {band_tr(), band_tl(), band_bl()}; break;
    case 5: out = {band_br(), band_tr(), band_tl()}; break;
    case 6: out = {band_tl(), band_bl(), band_br()}; break;
    case 7: out = {band_bl(), vertical(), band_tr()}; break;
    case 8: out = {band_tl(), vertical(), band_br()}; break;
    default: break;
    }
}

std::vector<SourceTile> generate_tile_set(const std::vector<BoundaryEdge>& edges,
                                          std::ostream& out)
{
    const size_t N = edges.size();
    out << "The number of boundary conditions: " << N << std::endl;
    // Every edge combination starts from the same square, so it is made
    // once; a line it prints belongs to every combination.
    std::ostringstream square_text;
    const SourceTile square = make_tile(cv::Point2f(20, 95), cv::Point2f(95, 20), square_text);
    const size_t combinations = N * N * N * N;
    // Repeats the text of the single make_tile call once per combination; for this 75 pixel square
    // the text is empty and the loop does not run.
    for (size_t i = 0; !square_text.str().empty() && i < combinations; ++i)
        out << square_text.str();
    // The combinations are independent: each fills its own nine slots, in
    // index order, on the pool.
    std::vector<SourceTile> tiles(combinations * pattern_kinds);
    // The vector already has its full size, so no slot moves while the tasks write, and nothing is
    // printed from inside them.
    tbb::parallel_for(size_t(0), combinations, [&](size_t i) {
        // Splits i into base N digits, the inverse of tile_index. With N = 3, i = 50 gives l = 1,
        // t = 2, r = 1, b = 2, and its tiles fill slots 450 to 458.
        const size_t l = i / (N * N * N), t = i / (N * N) % N, r = i / N % N, b = i % N;
        SourceTile tile = square;
        set_edges(tile, edges[l], edges[t], edges[r], edges[b]);
        for (int k = 0; k < pattern_kinds; ++k) {
            SourceTile& slot = tiles[i * pattern_kinds + static_cast<size_t>(k)];
            slot = tile;
            build_pattern(slot, k);
        }
    });
    out << "Total number of tiles:" << tiles.size() << std::endl;
    return tiles;
}

void move_tile(SourceTile& tile, cv::Point2f bottom_left)
{
    // Taken before the corner is overwritten, as the polygons still need the old position.
    const cv::Point2f d = bottom_left - tile.bottom_left;
    tile.bottom_left = bottom_left;
    tile.top_right = cv::Point2f(static_cast<float>(bottom_left.x + tile.tile_width),
                                 static_cast<float>(bottom_left.y - tile.tile_height));
    tile.centre_point = cv::Point2f((bottom_left.x + tile.top_right.x) * 0.5f,
                                    (bottom_left.y + tile.top_right.y) * 0.5f);
    // Sides first, then edges: the sample and segment points are computed from the new start and
    // end.
    place_sides(tile);
    for (TileSide& side : tile.sides)
        place_edge(side);
    // The polygons are shifted, not rebuilt, which spares the curve calculation and keeps their
    // shape.
    for (Polygon& polygon : tile.polygons)
        for (cv::Point2f& p : polygon)
            p += d;
}
