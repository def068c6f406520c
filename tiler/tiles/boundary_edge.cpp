/*
 * Builds coloured boundary edges from tables of centres and widths. Each pair becomes a segment
 * with two ends and a row of sampled colours; the set is then sorted by length and numbered, so an
 * id is a position in the finished order. The printed lines follow the building order, not the
 * ids.
 */
#include "tiles/boundary_edge.h"

#include "setup/run_parameters.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace {

const std::vector<cv::Scalar> edge_colours = {
    cv::Scalar(0, 0, 255, 0), cv::Scalar(255, 0, 0, 0), cv::Scalar(0, 255, 0, 0),
    cv::Scalar(0, 255, 255, 0), cv::Scalar(255, 255, 0, 0)};
const cv::Scalar outside_colour(230, 230, 230, 0);

double segment_length(const BoundaryEdge& edge)
{
    return edge.endpoints[1] - edge.endpoints[0];
}

} // namespace

BoundaryEdge make_edge(double centre, double width, const cv::Scalar& colour, std::ostream& out)
{
    BoundaryEdge edge;
    edge.centre = centre;
    edge.width = width;
    const double h = width * 0.5;
    const double t0 = centre - h;
    const double t1 = h + centre;
    edge.endpoints = {t0, t1};

    // Accumulated, not i / 100: every sample lies a little above its nominal
    // value, which decides the coloured range at the segment ends.
    edge.samples.reserve(101);
    edge.sample_colours.reserve(101);
    // The bound sits between 1.00 and 1.01: the hundredth addition lands slightly above 1, so a
    // test against 1.0 would lose the last of the 101 samples.
    for (double t = 0.0; t < 1.001; t += 0.01) {
        edge.samples.push_back(t);
        edge.sample_colours.push_back(t0 <= t && t <= t1 ? colour : outside_colour);
    }

    out << "Direct distance: " << std::fabs(t0 - t1) << " endPoints num : "
              << edge.endpoints.size() << "  " << t0 << "  " << t1 << std::endl;
    return edge;
}

std::vector<BoundaryEdge> build_edge_set(const std::vector<double>& centres, const std::vector<double>& widths,
                                         std::ostream& out)
{
    std::vector<BoundaryEdge> edges;
    // A centre takes the colour at its own index, so centres past the end of the colour table
    // yield no edges.
    const std::size_t colours = std::min(centres.size(), edge_colours.size());
    for (std::size_t i = 0; i < colours; ++i) {
        for (double width : widths) {
            BoundaryEdge edge = make_edge(centres[i], width, edge_colours[i], out);
            edge.side_length = tile_pixels;
            edges.push_back(std::move(edge));
        }
    }
    // Ids are given only after sorting. Centres 0.5 and 0.25 with widths 0.5 and 0.25 build
    // lengths 0.5, 0.25, 0.5, 0.25; the two 0.25 edges then get ids 0 and 1, the first centre's
    // leading.
    sort_edge_set(edges);
    for (std::size_t id = 0; id < edges.size(); ++id)
        edges[id].id = static_cast<int>(id);
    return edges;
}

std::vector<BoundaryEdge> build_edge_set(std::ostream& out)
{
    const RunParameters defaults;
    return build_edge_set(defaults.edge_centres, defaults.edge_widths, out);
}

void sort_edge_set(std::vector<BoundaryEdge>& edges)
{
    // Stable, so edges of equal length keep their order and, for the
    // built-in set, every id still equals its position.
    std::stable_sort(edges.begin(), edges.end(),
                     [](const BoundaryEdge& a, const BoundaryEdge& b) {
                         return segment_length(a) < segment_length(b);
                     });
}
