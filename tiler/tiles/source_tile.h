// Source tiles: 75 x 75 squares with an edge on every side and ink regions
// of one of nine pattern kinds joining the coloured segments.
#pragma once

#include "tiles/boundary_edge.h"

#include <opencv2/core.hpp>

#include <iosfwd>
#include <vector>

// Side indices of a source tile.
enum TileSideIndex { side_left = 0, side_top = 1, side_right = 2, side_bottom = 3 };

constexpr int pattern_kinds = 9;

struct TileSide {
    cv::Point2f start;                     // start of the side (t = 0)
    cv::Point2f end;                       // end of the side (t = 1)
    cv::Point2f segment_a;                 // point at t0 (lower / left segment end)
    cv::Point2f segment_b;                 // point at t1
    int sample_count = 0;                  // number of samples of the edge (101)
    BoundaryEdge edge;                     // copy of the attached edge
    int edge_id = -1;                      // attached edge id; compared by side matching
    std::vector<cv::Point2f> sample_points; // sample_points[sample_count]
};

using Polygon = std::vector<cv::Point2f>;

struct SourceTile {
    cv::Point2f bottom_left;      // (20, 95) when generated
    cv::Point2f top_right;        // (95, 20) when generated
    cv::Point2f centre_point;     // centre of the square
    double tile_width = 0;        // 75
    double tile_height = 0;       // 75
    TileSide sides[4];            // left, top, right, bottom
    std::vector<Polygon> polygons; // ink regions; 1 for kind 0, 3 otherwise
    int kind = -1;                // pattern kind 0..8; -1 before build_pattern
    int ink = -1;                 // measured ink count (0..5625); -1 until measured
};

// Index of the tile with edge ids l, t, r, b and kind k in a set of N edges.
inline int tile_index(int l, int t, int r, int b, int k, int N)
{
    return (((l * N + t) * N + r) * N + b) * pattern_kinds + k;
}

// A square with placed sides and no edges; a degenerate square (corners
// closer than 0.1) is still made, with a line to `out`.
SourceTile make_tile(cv::Point2f bottom_left, cv::Point2f top_right, std::ostream& out);
void attach_edge(TileSide& side, const BoundaryEdge& edge);
void set_edges(SourceTile& tile, const BoundaryEdge& left, const BoundaryEdge& top,
               const BoundaryEdge& right, const BoundaryEdge& bottom);
void build_pattern(SourceTile& tile, int kind);

// All N^4 * 9 tiles of the edge set in index order; the counts go to `out`.
std::vector<SourceTile> generate_tile_set(const std::vector<BoundaryEdge>& edges,
                                          std::ostream& out);

// Re-anchors the tile so that its bottom-left corner is `bottom_left`.
void move_tile(SourceTile& tile, cv::Point2f bottom_left);
