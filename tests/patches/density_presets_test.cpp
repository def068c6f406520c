/*
 * Checks the preset ladders that set_density_presets puts into a workspace, the pictures drawn of
 * them, and the thinning of long preset lists. The picture tests share one pattern: draw into a
 * temporary folder, call finish_background_images, and only then look at the files. The ladder
 * test reuses one workspace for all types, so it also shows that each call replaces the presets of
 * the one before.
 */
#include "patches/density_presets.h"
#include "io/background_images.h"
#include "setup/run_parameters.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A fresh result folder per test.
struct ResultFolder {
    // Must stay declared before dir, whose initializer reads it: members are initialized in the
    // order of declaration.
    TempDir temp;
    fs::path dir = temp.path();
    bool has(const std::string& file) const { return fs::exists(dir / file); }
};

// List k holds only the number k, so after thinning a list's value tells which position it came
// from.
std::vector<std::vector<double>> numbered(size_t count)
{
    std::vector<std::vector<double>> lists;
    for (size_t k = 0; k < count; ++k)
        lists.push_back({static_cast<double>(k)});
    return lists;
}

} // namespace

TEST(DensityPresets, LaddersAndTheirImages)
{
    ResultFolder folder;
    auto workspace = make_workspace(3);
    RunRecord run;
    run.result_folder = folder.temp.folder();
    std::ostringstream console;
    run.console = &console;
    struct Case {
        int type;
        size_t presets;
        size_t values;
        double first, last;
        std::vector<std::string> files;
        std::vector<std::string> absent;
    };
    // The number of values is a square: 1, 2*2, 4*4 and 8*8 for types 1 to 4. The folder is shared
    // by the cases, so a name under absent must not be one that an earlier type writes.
    const std::vector<Case> cases = {
        {1, 12, 1, 0.15, 0.90, {}, {}},
        {2, 8, 4, 0.22, 0.85, {"intial_set2.png", "intial_set2_c.png"}, {}},
        {3, 16, 16, 0.22, 0.85, {"intial_set3.png", "intial_set3_c.png"}, {}},
        {4, 8, 64, 0.15, 0.80, {"intial_set_4th.png"}, {"intial_set_4th_c.png"}},
    };
    for (const Case& c : cases) {
        const std::string caption = "type " + std::to_string(c.type);
        set_density_presets(*workspace, run, c.type);
        // Has to come before the file checks below, since the images are written in the
        // background.
        finish_background_images();
        const auto& presets = workspace->sort_density;
        // An assertion, not an expectation: the lines after it index into the list and would read
        // past the end of a shorter one.
        ASSERT_EQ(c.presets, presets.size()) << " in case " << caption;
        EXPECT_EQ(c.values, presets.front().values.size()) << " in case " << caption;
        EXPECT_EQ(c.first, presets.front().values.front()) << " in case " << caption;
        // The last uniform preset (the 4*4 ladder ends with gradients).
        EXPECT_EQ(c.last, presets[c.type == 3 ? 7 : c.presets - 1].values.back()) << " in case " << caption;
        for (const auto& p : presets)
            EXPECT_EQ(1, p.weight) << " in case " << caption;
        for (const auto& file : c.files)
            EXPECT_TRUE(folder.has(file)) << file << " in case " << caption;
        for (const auto& file : c.absent)
            EXPECT_FALSE(folder.has(file)) << file << " in case " << caption;
    }
    // A gradient preset, row by row: preset 12 rows 0 and 3.
    set_density_presets(*workspace, run, 3);
    finish_background_images();
    const std::vector<double> preset12 = workspace->sort_density[12].values;
    EXPECT_EQ((std::vector<double>{0.85, 0.85, 0.67, 0.49}),
              std::vector<double>(preset12.begin(), preset12.begin() + 4));
    EXPECT_EQ((std::vector<double>{0.49, 0.31, 0.31, 0.31}),
              std::vector<double>(preset12.begin() + 12, preset12.end()));

    // A type without a ladder empties the list; the 16 presets of type 3 must not stay behind.
    set_density_presets(*workspace, run, 5);
    EXPECT_TRUE(workspace->sort_density.empty());
}

TEST(DensityPresets, DrawingShowsValuesAsGreys)
{
    ResultFolder folder;
    const std::vector<std::vector<double>> lists = {{0.05, 0.05, 0.05, 0.05}, {0.95, 0.95, 0.95, 0.95}};
    RunOutput output;
    std::ostringstream console;
    draw_presets(output, folder.temp.folder() + "grey.png", lists, true, console);
    finish_background_images();
    const std::string log = console.str();
    EXPECT_EQ("draw_grey   size: 2   each: 16\n", log);

    const cv::Mat image = cv::imread(folder.temp.folder() + "grey.png");
    const cv::Mat squares = cv::imread(folder.temp.folder() + "grey_c.png");
    ASSERT_EQ(5500, image.rows);
    ASSERT_EQ(5500, squares.cols);
    // List 0 at x = 10, list 1 at x = 2 * 125 + 10; the square centres below the text.
    const cv::Vec3b light = image.at<cv::Vec3b>(80, 60);
    // Pixels are addressed as (row, column), so this is x = 310, 50 to the right of list 1's start
    // at 260. Grey is 255 * (1 - value): 0.95 gives 12.75, stored as 13, and 0.05 gives 242.25,
    // stored as 242.
    const cv::Vec3b dark = image.at<cv::Vec3b>(80, 310);
    EXPECT_EQ(242, light[0]);
    EXPECT_EQ(13, dark[1]);
    EXPECT_EQ(dark, squares.at<cv::Vec3b>(80, 310));
    EXPECT_EQ(cv::Vec3b(255, 255, 255), image.at<cv::Vec3b>(5000, 5000));

    // With no lists there is nothing to draw: no log line and no file. A new stream keeps the
    // first drawing's log out of the check.
    std::ostringstream quiet;
    draw_presets(output, folder.temp.folder() + "none.png", {}, true, quiet);
    EXPECT_EQ("", quiet.str());
    EXPECT_FALSE(folder.has("none.png"));
}

TEST(DensityPresets, ThinningKeepsAtMost55)
{
    struct Case {
        size_t count;
        size_t kept;
        size_t stride;
    };
    // With 110 lists every second one stays: 0, 2, up to 108. With 56 the stride is still 1, so
    // the first 55 stay and only the last is dropped.
    const std::vector<Case> cases = {{110, 55, 2}, {56, 55, 1}, {55, 55, 1}, {54, 54, 1}, {1, 1, 1}, {0, 0, 1}};
    for (const Case& c : cases) {
        const auto thinned = thin_presets(numbered(c.count));
        ASSERT_EQ(c.kept, thinned.size()) << " in case " << c.count;
        for (size_t k = 0; k < thinned.size(); ++k)
            EXPECT_EQ(static_cast<double>(k * c.stride), thinned[k][0])
                << " position " << k << " in case " << c.count;
    }
}
