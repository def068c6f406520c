/*
 * Tests how a boundary edge is made from a centre and a width, how whole sets are built and
 * numbered, and how a set is sorted. make_edge gives the endpoints, the coloured samples and one
 * console line; build_edge_set adds the id and side length that a lone edge leaves at 0;
 * sort_edge_set reorders the edges without touching their ids. String streams take the console
 * lines, so that their exact text can be compared.
 */
#include "tiles/boundary_edge.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// In OpenCV's blue, green, red order, so 255 in third place is red. Samples on the edge's segment
// take this colour, those beside it the grey below.
const cv::Scalar red(0, 0, 255, 0);
const cv::Scalar grey(230, 230, 230, 0);

BoundaryEdge quiet_edge(double centre, double width)
{
    // Takes the line that make_edge prints and is dropped on return, which keeps it out of the
    // test output.
    std::ostringstream console;
    return make_edge(centre, width, red, console);
}

TEST(BoundaryEdge, ColouredSamplesFollowTheAccumulatedParameters)
{
    struct Case {
        std::string caption;
        double width;
        int first, last; // coloured sample range; first > last for none
    };
    // The endpoints are the centre plus and minus half the width: 0.26 gives 0.37 and 0.63. The
    // last coloured sample is then 62, not 63, as the summed parameters do not land exactly on the
    // hundredths.
    const std::vector<Case> cases = {
        {"width 0.1 (sample 55 lies just above t1)", 0.1, 45, 54},
        {"width 0.26", 0.26, 37, 62},
        {"width 0.58", 0.58, 21, 78},
        {"width 0 (no sample hits 0.5 exactly)", 0.0, 1, 0},
    };
    for (const Case& c : cases) {
        BoundaryEdge edge = quiet_edge(0.5, c.width);
        ASSERT_EQ(101u, edge.samples.size()) << " in case " << c.caption;
        ASSERT_EQ(101u, edge.sample_colours.size()) << " in case " << c.caption;
        ASSERT_EQ(2u, edge.endpoints.size()) << " in case " << c.caption;
        EXPECT_DOUBLE_EQ(0.5 - c.width / 2, edge.endpoints[0]) << " in case " << c.caption;
        EXPECT_DOUBLE_EQ(0.5 + c.width / 2, edge.endpoints[1]) << " in case " << c.caption;
        for (int i = 0; i < 101; ++i) {
            // With first 1 and last 0 no index passes, so the zero-width case demands grey from
            // all 101 samples.
            const bool inside = c.first <= i && i <= c.last;
            EXPECT_EQ(inside ? red : grey, edge.sample_colours[i])
                << "sample " << i << " in case " << c.caption;
        }
        EXPECT_EQ(0, edge.id) << " in case " << c.caption;
        EXPECT_EQ(0, edge.side_length) << " in case " << c.caption;
    }
    // The samples are sums, so the last one passes 1 slightly.
    EXPECT_GT(quiet_edge(0.5, 0.1).samples.back(), 1.0);
}

TEST(BoundaryEdge, ConsoleLineOfAnEdge)
{
    std::ostringstream console;
    make_edge(0.5, 0.1, red, console);
    EXPECT_EQ("Direct distance: 0.1 endPoints num : 2  0.45  0.55\n", console.str());
}

TEST(BoundaryEdge, BuiltInSetHasIdsByPositionAndOneLinePerEdge)
{
    std::ostringstream console;
    const std::vector<BoundaryEdge> edges = build_edge_set(console);
    EXPECT_EQ("Direct distance: 0.1 endPoints num : 2  0.45  0.55\n"
              "Direct distance: 0.26 endPoints num : 2  0.37  0.63\n"
              "Direct distance: 0.58 endPoints num : 2  0.21  0.79\n",
              console.str());
    ASSERT_EQ(3u, edges.size());
    const double widths[3] = {0.1, 0.26, 0.58};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(i, edges[i].id);
        EXPECT_EQ(75, edges[i].side_length);
        EXPECT_EQ(0.5, edges[i].centre);
        EXPECT_EQ(widths[i], edges[i].width);
        // Sample 50 lies next to the centre 0.5, inside even the narrowest segment, 0.45 to 0.55.
        EXPECT_EQ(red, edges[i].sample_colours[50]) << "edge " << i;
    }
}

// A family from tables: the lines come in table order (centres outer),
// the set in segment-length order with ids by position, so that the sort
// after the tile set leaves every id where it is; each centre has its own
// colour.
TEST(BoundaryEdge, SetFromTablesIsInLengthOrderWithIdsByPosition)
{
    std::ostringstream four_lines;
    const std::vector<BoundaryEdge> four = build_edge_set({0.5}, {0.05, 0.1, 0.26, 0.58}, four_lines);
    EXPECT_EQ("Direct distance: 0.05 endPoints num : 2  0.475  0.525\n"
              "Direct distance: 0.1 endPoints num : 2  0.45  0.55\n"
              "Direct distance: 0.26 endPoints num : 2  0.37  0.63\n"
              "Direct distance: 0.58 endPoints num : 2  0.21  0.79\n",
              four_lines.str());
    ASSERT_EQ(4u, four.size());
    EXPECT_EQ(0.05, four[0].width);
    EXPECT_EQ(0.58, four[3].width);

    std::ostringstream two_lines;
    const std::vector<BoundaryEdge> two = build_edge_set({0.3, 0.7}, {0.1, 0.26}, two_lines);
    EXPECT_EQ("Direct distance: 0.1 endPoints num : 2  0.25  0.35\n"
              "Direct distance: 0.26 endPoints num : 2  0.17  0.43\n"
              "Direct distance: 0.1 endPoints num : 2  0.65  0.75\n"
              "Direct distance: 0.26 endPoints num : 2  0.57  0.83\n",
              two_lines.str());
    ASSERT_EQ(4u, two.size());
    // The lines above run 0.1, 0.26, 0.1, 0.26, one centre after the other, while the set is
    // grouped by width. The ids checked below therefore follow the set's order, not the printed
    // one.
    EXPECT_EQ((std::vector<double>{0.1, 0.1, 0.26, 0.26}),
              (std::vector<double>{two[0].width, two[1].width, two[2].width, two[3].width}));
    const cv::Scalar blue(255, 0, 0, 0);
    // The centre times 100 is the index of the sample next to it, about 30 for 0.3 and 70 for 0.7.
    // Even the narrower width, 0.1, reaches 0.05 to either side, so an index one lower through
    // truncation would still hit the segment.
    for (const BoundaryEdge& e : two)
        EXPECT_EQ(e.centre == 0.3 ? red : blue, e.sample_colours[static_cast<int>(e.centre * 100)]);

    // Each set is taken by value, so the sort below works on a copy and needs no change to the
    // const originals.
    for (std::vector<BoundaryEdge> edges : {four, two}) {
        for (std::size_t i = 0; i < edges.size(); ++i) {
            EXPECT_EQ(static_cast<int>(i), edges[i].id);
            EXPECT_EQ(75, edges[i].side_length);
        }
        sort_edge_set(edges);
        for (std::size_t i = 0; i < edges.size(); ++i)
            EXPECT_EQ(static_cast<int>(i), edges[i].id) << "after the sort";
    }
}

TEST(BoundaryEdge, SortOrdersBySegmentLengthAndKeepsIds)
{
    std::vector<BoundaryEdge> edges = {quiet_edge(0.5, 0.58), quiet_edge(0.3, 0.1),
                                       quiet_edge(0.5, 0.26), quiet_edge(0.6, 0.1)};
    // make_edge leaves each id at 0; distinct ids are needed to tell the edges apart after the
    // sort.
    for (int i = 0; i < 4; ++i)
        edges[i].id = i;
    sort_edge_set(edges);
    std::vector<int> ids;
    for (const BoundaryEdge& e : edges)
        ids.push_back(e.id);
    // The widths went in as 0.58, 0.1, 0.26, 0.1 with ids 0 to 3. The two edges of width 0.1 keep
    // their order, 1 before 3, and every id moves with its edge instead of being given anew by
    // position.
    EXPECT_EQ(std::vector<int>({1, 3, 2, 0}), ids);

    std::ostringstream console;
    std::vector<BoundaryEdge> built_in = build_edge_set(console);
    // The built-in widths already rise, so sorting must leave each edge in its place.
    sort_edge_set(built_in);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(i, built_in[i].id);
}

} // namespace
