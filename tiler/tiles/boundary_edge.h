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

// The edge set of the tables (a run's edge_centres and edge_widths, at most
// five centres): one edge per centre (outer loop) and width, coloured by
// its centre's entry of the colour table, each printing its line to `out`
// in that order. The set is then ordered by segment length as
// sort_edge_set orders it and the ids are the positions, so that the later
// sort leaves every id at its position; for one centre and ascending widths
// the order is the tables' own.
std::vector<BoundaryEdge> build_edge_set(const std::vector<double>& centres, const std::vector<double>& widths,
                                         std::ostream& out);

// The edge set of the built-in tables (RunParameters' defaults).
std::vector<BoundaryEdge> build_edge_set(std::ostream& out);

// Sorts by segment length t1 - t0 ascending; ids are kept.
void sort_edge_set(std::vector<BoundaryEdge>& edges);
