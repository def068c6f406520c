// Boundary edges: the coloured segment that one tile side carries.
//
// The edge id (its position in the edge set) is the unit of all side
// matching: two tiles may touch only where their shared sides carry the
// same id.
#pragma once

#include <opencv2/core.hpp>

#include <iosfwd>
#include <vector>

struct BoundaryEdge {
    double centre = 0;                       // parameter of the segment middle, 0..1
    double width = 0;                        // parameter length of the segment
    int id = 0;                              // position in the edge set
    std::vector<double> samples;             // samples[101]: 0, 0.01, ... accumulated by addition
    std::vector<cv::Scalar> sample_colours;  // sample_colours[101]: edge colour inside [t0, t1], grey outside
    std::vector<double> endpoints;           // endpoints[2]: {t0, t1}
    int side_length = 0;                     // tile side in pixels (75), set by the driver
};

// Builds one edge (id and side_length left 0) and prints its line to `out`.
BoundaryEdge make_edge(double centre, double width, const cv::Scalar& colour, std::ostream& out);

// The edge set of the built-in centre/width/colour tables, ids = positions;
// one line per edge to `out`.
std::vector<BoundaryEdge> build_edge_set(std::ostream& out);

// Sorts by segment length t1 - t0 ascending; ids are kept.
void sort_edge_set(std::vector<BoundaryEdge>& edges);

// The built-in widths table (also written into the patch data file name).
extern const std::vector<double> edge_widths;
