/*
 * Checks the usage charts and the figures reported with them, from a single group up to a whole
 * workspace. The first two tests call draw_group_usage directly on one PatchGroup; the others run
 * usage_statistics over groups of one or two scales. Each hands in patches with chosen class ids,
 * use counts and densities, then compares the console text, the result files and a few pixels. The
 * workspace tests call finish_background_images before they look at the output, because the charts
 * are written in the background.
 */
#include "results/usage_statistics.h"
#include "io/background_images.h"

#include "results_fixture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The two tiles have the same kind but different edges, which lets a test build classes that
// differ in ink. Patches refer to tiles by their index in this list.
class UsageTest : public ResultsTest {
protected:
    const std::vector<SourceTile>& tiles = built_in_tiles().tiles;
    const std::vector<BoundaryEdge>& edges = built_in_tiles().edges;
    const int tile_a = 0;                             // kind 0, edges 0 0 0 0
    const int tile_b = tile_index(2, 2, 2, 2, 0, 3); // kind 0, edges 2 2 2 2

    // The share of the tile area covered by ink, computed here independently of the density stored
    // in a patch.
    double density_of(int h) const { return tiles[h].ink / tile_area; }

    // Fills in what make_patch is not given: how often the patch was used and its stored density.
    static Patch used(int m, const std::vector<int>& cells, int index, int class_id, int uses,
                      double density = -1)
    {
        Patch patch = make_patch(m, cells, index, class_id);
        patch.use_count = uses;
        patch.density = density;
        return patch;
    }
};

std::string text_of(double value)
{
    // Default stream formatting gives six significant digits, the form in which the expected lines
    // contain their densities.
    std::ostringstream text;
    text << value;
    return text.str();
}

} // namespace

TEST_F(UsageTest, GroupDrawingCountsUsedClassesFromTheDrawnTiles)
{
    // Class 0 has two patches with 2 and 0 uses, class 2 has one use and class 1 none. That
    // separates counts by class from counts by patch and puts an unused patch into a used class.
    PatchGroup group = make_group(1);
    // Stored densities are -1: the labels and lines use the drawn ink.
    group.patch = {used(1, {tile_a}, 0, 2, 1), used(1, {tile_b}, 1, 0, 2),
                   used(1, {tile_a}, 2, 1, 0), used(1, {tile_b}, 3, 0, 0)};
    // A stale value on purpose: the console line below still shows 7, while the field ends as 1 +
    // 2 = 3.
    group.used_number = 7;
    cv::Mat canvas(400, 400, CV_8UC3, cv::Scalar(255, 255, 255));

    RunOutput output;
    std::ostringstream out;
    const int drawn = draw_group_usage(output, group, UsageChart::used_classes, 20, 40, canvas,
                                       tiles, path("result_num.txt"), out);
    const std::string console = out.str();

    EXPECT_EQ(2, drawn);
    EXPECT_EQ((std::map<int, int>{{0, 2}, {1, 0}, {2, 1}}), group.class_times);
    // The keys are patch indexes, and patches without a use keep an entry of 0.
    EXPECT_EQ((std::map<int, int>{{0, 1}, {1, 2}, {2, 0}, {3, 0}}), group.patch_times);
    std::vector<int> classes;
    for (const Patch& p : group.patch) classes.push_back(p.class_id);
    // The patches themselves are reordered by class id, so code that holds a position in
    // group.patch from before the call finds another patch there.
    EXPECT_EQ((std::vector<int>{0, 0, 1, 2}), classes);
    EXPECT_EQ(3, group.used_number);

    // Ordered here so that the test does not depend on which of the two tiles has more ink.
    const double low = std::min(density_of(tile_a), density_of(tile_b));
    const double high = std::max(density_of(tile_a), density_of(tile_b));
    const std::string range =
        "1 size has density range (" + text_of(low) + ", " + text_of(high) + ")\n";
    const std::string usage = "2 patch (2 rotate class) are used for 3 total number \n";
    // The chart starts ten pixels in from the given offset, so 20 and 40 print as 30 and 50. Class
    // 1 has no line because nothing used it.
    EXPECT_EQ("choice 1  _0x: 30  50\nThe number of this scale's patch: 4\n"
              "(class,times):0 2\n(class,times):2 1\n"
              "min_d: " + text_of(low) + "  " + text_of(high) + "  den: " + text_of(low) +
                  " used_number: 7\n" + range + usage,
              console);
    // The file gets the class lines and the two summary lines, but not the choice and min_d lines
    // of the console.
    EXPECT_EQ("(class,times):0 2\n(class,times):2 1\n" + range + usage,
              read_text("result_num.txt"));
    // Item 0: its tile square spans x 30..105, y 60..135; the ink of a kind-0
    // tile covers the centre.
    EXPECT_EQ(cv::Vec3b(0, 0, 0), pixel(canvas, 97, 67));
}

TEST_F(UsageTest, DensityModeSortsByDensityAndWritesNoLines)
{
    PatchGroup group = make_group(1);
    // The densities are out of order and the middle one belongs to an unused patch: it is sorted
    // with the others but left out of the returned 2.
    group.patch = {used(1, {tile_a}, 0, 0, 1, 0.7), used(1, {tile_a}, 1, 1, 1, 0.2),
                   used(1, {tile_b}, 2, 2, 0, 0.5)};
    cv::Mat canvas(300, 300, CV_8UC3, cv::Scalar(255, 255, 255));
    RunOutput output;
    std::ostringstream out;
    EXPECT_EQ(2, draw_group_usage(output, group, UsageChart::density_order, 0, 0, canvas, tiles,
                                  path("result_num.txt"), out));
    const std::string console = out.str();
    std::vector<double> order;
    for (const Patch& p : group.patch) order.push_back(p.density);
    // Exact comparison of doubles works because the stored values are only moved, not computed
    // again.
    EXPECT_EQ((std::vector<double>{0.2, 0.5, 0.7}), order);
    EXPECT_EQ(0u, console.find("choice 3  _0x: 10  10\n"));
    EXPECT_EQ(std::string::npos, console.find("(class,times)"));
    EXPECT_FALSE(exists("result_num.txt"));
}

TEST_F(UsageTest, UsedModeWritesDataLinesAndTheTotals)
{
    auto workspace = small_workspace(4, 4, 2);
    // Class id 0 occurs in both groups. The expected total of 3 classes is two from 1*1 and one
    // from 2*2, so equal ids at different scales count separately.
    workspace->patch_g[0].patch = {used(1, {tile_a}, 0, 0, 1), used(1, {tile_b}, 1, 1, 2),
                                   used(1, {tile_b}, 2, 2, 0)};
    workspace->patch_g[1].patch = {used(2, {tile_a, tile_a, tile_a, tile_a}, 0, 0, 1)};

    std::ostringstream out;
    run.console = &out;
    const UsageTotals counted = usage_statistics(*workspace, run, UsageChart::used_classes, tiles, edges,
                                                 path("selected_data.txt"), 0.8);
    finish_background_images();  // the charts queued on the pool
    const std::string console = out.str();

    EXPECT_EQ(3, counted.classes_used);
    EXPECT_EQ(4, counted.patches_used);
    // Uses before the slash, patches after it: 1 + 2 + 0 uses among three patches.
    EXPECT_NE(std::string::npos, console.find("1 scale patches usage: 3/3\n\n"));
    EXPECT_NE(std::string::npos, console.find("2 scale patches usage: 1/1\n\n"));
    // One line for each used class: scale, density, uses. The 2*2 patch repeats tile_a four times,
    // so its density equals that of the single tile.
    EXPECT_EQ("1 " + text_of(density_of(tile_a)) + " 1\n1 " + text_of(density_of(tile_b)) +
                  " 2\n2 " + text_of(density_of(tile_a)) + " 1\n",
              read_text("selected_data.txt"));
    const std::string summary = read_text("result_num.txt");
    // The average is the error spread over the 4 by 4 cells: 0.8 / 16 = 0.05.
    const std::string totals = "\nTotal usage: \n2  1*1  3\n1  2*2  1\n"
                               "Totally use 3 rotate classes for 4 tiles!\n"
                               "Total error: 0.8\nAverage error:  0.05\n";
    // Without this a short file would make the unsigned subtraction wrap around, and substr would
    // throw.
    ASSERT_GE(summary.size(), totals.size());
    EXPECT_EQ(totals, summary.substr(summary.size() - totals.size()));
    EXPECT_TRUE(exists("used_patch.png"));

    // A second call appends its data lines again and counts the totals anew.
    const UsageTotals again = usage_statistics(*workspace, run, UsageChart::used_classes, tiles, edges,
                                               path("selected_data.txt"), 0.8);
    finish_background_images();  // the charts queued on the pool
    EXPECT_EQ(4, again.patches_used);
    // Three lines from each call make 6, while patches_used is 4 again and not 8.
    EXPECT_EQ(6, count_text(read_text("selected_data.txt"), "\n"));
}

TEST_F(UsageTest, GroupWithoutUsedClassStillTakesOneBand)
{
    auto workspace = small_workspace(4, 4, 2);
    // Both patches are unused, so this scale has nothing to draw, yet the next scale must start
    // below its band: 10 + 275 = 285.
    workspace->patch_g[0].patch = {used(1, {tile_a}, 0, 0, 0), used(1, {tile_b}, 1, 1, 0)};
    workspace->patch_g[1].patch = {used(2, {tile_a, tile_a, tile_a, tile_a}, 0, 0, 3)};

    std::ostringstream out;
    run.console = &out;
    usage_statistics(*workspace, run, UsageChart::used_classes, tiles, edges, path("selected_data.txt"));
    finish_background_images();  // the charts queued on the pool
    const std::string console = out.str();

    // The empty 1*1 band is (0 / 40 + 1) * 125 * 1 + 150 = 275 pixels high.
    EXPECT_EQ(0u, console.find("choice 1  _0x: 10  10\n"));
    EXPECT_NE(std::string::npos, console.find("choice 1  _0x: 10  285\n"));
    EXPECT_EQ(std::string::npos, console.find("1 size has density range"));
    EXPECT_NE(std::string::npos, console.find("2 size has density range"));
    EXPECT_NE(std::string::npos,
              console.find("0 patch (0 rotate class) are used for 0 total number \n"));
    EXPECT_NE(std::string::npos, console.find("1 scale patches usage: 0/2\n\n"));
    EXPECT_NE(std::string::npos,
              read_text("result_num.txt")
                  .find("\nTotal usage: \n0  1*1  0\n1  2*2  3\n"
                        "Totally use 1 rotate classes for 3 tiles!\n"));
    // Unused patches leave no line, so the 2*2 patch is alone in the file.
    EXPECT_EQ("2 " + text_of(density_of(tile_a)) + " 3\n", read_text("selected_data.txt"));
}

TEST_F(UsageTest, AllClassesModeListsEveryClassWithItsStoredDensity)
{
    auto workspace = small_workspace(4, 4, 1);
    PatchGroup& group = workspace->patch_g[0];
    enumerate_sequences(group, 3);
    // Class ids beyond the number of source tiles are fine.
    group.patch = {used(1, {tile_a}, 0, 0, 0, 0.25), used(1, {tile_a}, 1, 0, 0, 0.25),
                   used(1, {tile_b}, 2, 1000, 0, 0.75)};
    // Gives each patch a left edge that has a line to draw; the pixel check on all_edges.png
    // relies on it.
    for (Patch& p : group.patch) p.side[patch_left] = 2;
    // Set by hand because the printed total is read from this field, and the patches here were not
    // built by the usual enumeration.
    group.total_classes_num = 2;

    std::ostringstream out;
    run.console = &out;
    usage_statistics(*workspace, run, UsageChart::all_classes, tiles, edges, path("all_data.txt"));
    finish_background_images();  // the charts queued on the pool
    const std::string console = out.str();

    EXPECT_EQ(0u, console.find("\nShow all patches!\nThe number of this scale's patch: 3\n3\n"));
    EXPECT_NE(std::string::npos, console.find("density:1 0.25 0.75\n"));
    EXPECT_NE(std::string::npos, console.find("patch_g[i].total_classes_num: 2\n"
                                              "1 scale has: 3 patches\n\n"));
    // One line for each class, with the stored density and a use count of 0, although no patch was
    // used.
    EXPECT_EQ("1 0.25 0\n1 0.75 0\n", read_text("all_data.txt"));
    ASSERT_TRUE(exists("all_patch.png"));
    const cv::Mat outlines = cv::imread(path("all_edges.png"));
    // Item 0's cell spans x 10..85, y 20..95; its left side carries edge 2.
    EXPECT_NE(cv::Vec3b(255, 255, 255), pixel(outlines, 57, 10));
    // Row 57 and column 47 are the middle of the cell, 20 + 37 and 10 + 37.
    EXPECT_EQ(cv::Vec3b(255, 255, 255), pixel(outlines, 57, 47)) << "only the sides are drawn";
}
